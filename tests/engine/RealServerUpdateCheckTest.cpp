// The update check with the catalogue and the licence text on Debian's nginx (the records
// still come through the release-service library): over HTTP and HTTPS, with and without
// the CA bundle that vouches for the server, and with error answers.
#include "UpdateCheckFixture.h"

#include "CurlConfigFile.h"
#include "Logger.h"
#include "NginxServer.h"
#include "ProgramSettings.h"

using namespace checktest;

namespace {

// Catalogue product whose service record (short name AAA) is published in SetUp; the error-answer
// test checks that the service is never asked for this id once the catalogue fails.
const char* const kProductId = "20000101";
// Id under which the licence record is published; the catalogue module's settings name the same
// id, which is how the check reaches that record.
const char* const kEulaProductId = "20009001";
// Served as /eula/en.txt, and expected byte for byte in EulaFile() after every check that works.
const std::string kEulaText = "Licence text 2024.2\n";

class RealServerUpdateCheckTest : public UpdateCheckTest {
protected:
    // The base SetUp runs first so that Root() exists. The catalogue and licence files are written
    // before nginx starts, so the server has content from its first request.
    void SetUp() override
    {
        UpdateCheckTest::SetUp();
        www = Root() + "/www";
        ASSERT_TRUE(WriteTextFile(www + "/ProductMaster.xml", Catalogue(CatalogueProduct(kProductId))));
        ASSERT_TRUE(WriteTextFile(www + "/eula/en.txt", kEulaText));
        nginx = std::make_unique<zarnu::test::NginxServer>(www);
        // Stops the test when nginx did not come up and prints its error log, since every later
        // step needs the server.
        ASSERT_TRUE(nginx->IsRunning()) << nginx->ErrorLog();
        ProductRecord(kProductId, "2.0", "AAA");
        // ZZZ is only installed, never in the catalogue, so a failed check lists ZZZ alone.
        InstallPackage(kRootNative, "Zarnu ZZZ Package",
                       {{"short_name", "ZZZ"}, {"version", "3.1"}, {"uninstallstring", "x"}});
    }

    // The catalogue module points at nginx, and so does the licence text it offers.
    void PointAtNginx(bool https)
    {
        // Builds the same path's address over HTTPS or HTTP, as UTF-8, because the Json values
        // hold std::string.
        const auto url = [&](const char* path) {
            return std::string((https ? nginx->HttpsUrl(path) : nginx->HttpUrl(path)).utf8_str());
        };
        Json::Value module;
        module["version"] = "1.0";
        module["name"] = "ProductMaster";
        // Version 2024.2 here is also the folder name that EulaFile() expects the licence text to
        // be stored under.
        module["settings"] = std::string("EULA_NEW_VERSION=2024.2;EULA_PRODUCT_ID=") + kEulaProductId;
        module["urls"].append(url("/ProductMaster.xml"));
        // Assigning a fresh array replaces the module left by an earlier call, so the loop's cases
        // never see two catalogue modules.
        records["products"]["10000872"] = Json::Value(Json::arrayValue);
        records["products"]["10000872"].append(module);
        Json::Value eula = Record("1.0", "EULA", base);
        // The licence record keeps what Record() builds on base, and only its text address is
        // moved to nginx.
        eula["config_url"] = url("/eula/en.txt");
        records["products"][kEulaProductId] = Json::Value(Json::arrayValue);
        records["products"][kEulaProductId].append(eula);
        // Published once, after both records are in place.
        PublishRecords();
    }

    void UseBundle(bool bundle)
    {
        // An empty object is still written when there is no bundle, so a bundle from an earlier
        // case does not carry over.
        Json::Value settings(Json::objectValue);
        if (bundle)
            settings[kServerCABundleSetting] = std::string(nginx->CertificateFile().utf8_str());
        ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", ToJson(settings)));
        SetProgramSettingsFileForTesting(Root() + "/settings.json");
    }

    // Where the check stores the licence text: the user data folder, the licence version from the
    // module settings, then the language.
    wxString EulaFile() const { return GetUserDataFolder() + "/EULA_NEW/2024.2/EULA_en.txt"; }

    wxString www;
    // Owned by the fixture and torn down with it.
    std::unique_ptr<zarnu::test::NginxServer> nginx;
};

TEST_F(RealServerUpdateCheckTest, CatalogueAndLicenceTextOverHttpAndHttps)
{
    // works: the check succeeds with no certificate problem; otherwise it fails and reports one.
    const struct {
        const char* name;
        bool https;
        bool bundle;
        bool works;
    } cases[] = {
        {"http", false, false, true},
        {"https, the bundle names the server's authority", true, true, true},
        {"https, the server's certificate is not trusted", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what an earlier case stored, so only this case's downloads can satisfy the file
        // comparisons.
        wxRemoveFile(CataloguePath());
        wxRemoveFile(EulaFile());
        UseBundle(c.bundle);
        PointAtNginx(c.https);
        // nginx keeps every request across the cases, so only those after this count belong to
        // this run.
        const size_t before = nginx->Requests().size();
        RunCheck();
        const auto requests = nginx->Requests();
        EXPECT_EQ(receiver->result.HasCertificateProblem(), !c.works);
        if (c.works) {
            EXPECT_EQ(Status(), kUpdateCheckSucceeded);
            EXPECT_NE(Find("AAA"), nullptr);
            EXPECT_EQ(ReadTextFile(CataloguePath()), ReadTextFile(www + "/ProductMaster.xml"));
            EXPECT_EQ(ReadTextFile(EulaFile()), kEulaText);
            // Exactly two requests, for the catalogue and the licence text; ASSERT keeps the loop
            // below from indexing past the end.
            ASSERT_EQ(requests.size(), before + 2);
            for (size_t i = before; i < requests.size(); ++i) {
                EXPECT_EQ(requests[i].tls, c.https);
                EXPECT_EQ(requests[i].status, 200);
                EXPECT_EQ(requests[i].contentEncoding, "") << "nothing compressed that the program would store as is";
            }
        } else {
            EXPECT_EQ(Status(), kUpdateCheckFailed);
            // AAA is missing because the catalogue never arrived; only the installed package is
            // listed.
            EXPECT_EQ(ShortNames(), std::vector<wxString>{"ZZZ"});
            EXPECT_EQ(requests.size(), before) << "refused in the handshake";
            const std::string log = ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
            EXPECT_NE(log.find("failed: certificate problem: the server's certificate is not trusted (curl 60)"),
                      std::string::npos);
        }
    }
}

TEST_F(RealServerUpdateCheckTest, ErrorAnswersForTheCatalogueFailTheCheck)
{
    // Set once, outside the loop; only the catalogue location's answer changes from case to case.
    PointAtNginx(false);
    const struct {
        const char* name;
        std::string directives;
    } cases[] = {
        {"503 with Retry-After", zarnu::test::nginx::ErrorAnswer(503, "add_header Retry-After 30 always;")},
        {"404", zarnu::test::nginx::ErrorAnswer(404)},
        {"redirect", "return 302 /elsewhere.xml;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nginx->SetLocation("/ProductMaster.xml", c.directives);
        // The new directives take effect only after the reload; a failed reload stops the test
        // with nginx's error log.
        ASSERT_TRUE(nginx->Reload()) << nginx->ErrorLog();
        RunCheck();
        EXPECT_EQ(Status(), kUpdateCheckFailed);
        // An HTTP error answer must not be mistaken for a certificate problem.
        EXPECT_FALSE(receiver->result.HasCertificateProblem());
        EXPECT_EQ(ShortNames(), std::vector<wxString>{"ZZZ"});
        const std::vector<std::string> queried = QueriedProducts();
        // Without a catalogue the check never queries the service for the catalogue product.
        EXPECT_EQ(std::count(queried.begin(), queried.end(), std::string(kProductId)), 0);
    }
}

}  // namespace
