// The attacks on the signed metadata that the check's and the window's tests run
// (SignedMetadataAttacks.h), through the real vyx: after the vendor's release was accepted,
// each attack is refused with the same cause, in the same sentence the window shows, under
// its own exit code; nothing the attack brought is offered, fetched or installed. And the
// attacks on a download: "vyx upgrade" refuses A's download with the cause its verdict names.
#include <algorithm>

#include <wx/datetime.h>

#include "CaseNames.h"
#include "CheckSession.h"
#include "MetadataSignature.h"
#include "SignedMetadataAttacks.h"
#include "StagedProgram.h"
#include "VyxTestSupport.h"
#include "platform/Facts.h"
#include "platform/Journal.h"

using namespace vyx_test;
using zarnu::test::SignedDownloadAttack;
using zarnu::test::SignedMetadataAttack;
using zarnu::test::SignedRelease;

namespace {

class VyxSignedReleaseTest : public VyxCommandTest {
protected:
    void SetUp() override
    {
        VyxCommandTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(zarnu::test::StartReleaseService(m_attacked, Root() + "/content"));
        zarnu::test::PointNurvAt(*m_attacked);
        m_release = std::make_unique<SignedRelease>(*m_attacked, Root() + "/content");
        ASSERT_NO_FATAL_FAILURE(m_release->SetUp());
    }

    void TearDown() override
    {
        if (m_release)
            m_release->UndoAttack();
        SetProgramSettingsFileForTesting(wxString());
        VyxCommandTest::TearDown();
    }

    // What the attack set up in this process, handed to vyx: the settings it wrote (vyx reads
    // the file beside it; its usage reports still go to the test's service), a crypto library
    // without Ed25519 and the clock it set.
    void HandOverToVyx()
    {
        const std::string written = ReadTextFile(Root() + "/settings.json");
        Json::Value settings;
        if (JsonUtil::ParseJsonQuietly(written, settings) == 0 && settings.isObject()) {
            settings["analyticsProductionUrl"] = std::string(service->Url(kReportPath).utf8_str());
            ASSERT_TRUE(WriteTextFile(program + "/settings.json", JsonLine(settings)));
        } else {
            ASSERT_TRUE(WriteTextFile(program + "/settings.json", written));  // as broken as it was written
        }
        // A library without Ed25519: the real one, with its Ed25519 keys taken away.
        if (!CryptoHasEd25519())
            environment.push_back(std::string("LD_PRELOAD=") + ZARNU_CRYPTO_WITHOUT_ED25519);
        wxDateTime fixed;
        if (platform::GetFixedClock(fixed)) {
            ASSERT_TRUE(platform::SetFact("clock", std::string(fixed.Format("%Y-%m-%d %H:%M:%S").utf8_str())));
        }
    }

    // The vendor's release, accepted by a vyx check on a machine that had accepted nothing.
    void AcceptVendorsRelease(bool withDefinition)
    {
        if (withDefinition) {
            ASSERT_NO_FATAL_FAILURE(m_release->ServeVendorsReleaseWithDefinition());
        } else {
            ASSERT_NO_FATAL_FAILURE(m_release->ServeVendorsRelease());
        }
        ASSERT_NO_FATAL_FAILURE(HandOverToVyx());
        std::string out, err;
        ASSERT_EQ(Run({"check", "--json"}, &out, &err), EXIT_DONE) << out << err;
        ASSERT_EQ(RowOf(ParseJson(out), "AAA")["available"], "2.0") << out;
    }

    static Json::Value RowOf(const Json::Value& document, const std::string& id)
    {
        for (const Json::Value& row : document["products"])
            if (row["id"] == id)
                return row;
        return Json::Value();
    }

    size_t PackageFetches() const
    {
        return m_attacked->Requests("/pkg/AAA/AAA.exe").size() + m_attacked->Requests("/pkg/CCC/CCC.exe").size();
    }

    // Nothing of either package was installed.
    static void ExpectNothingInstalled()
    {
        EXPECT_TRUE(platform::ReadJournal("install_step").empty());
        EXPECT_EQ(zarnu::test::RegText(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Zarnu AAA Package"), "version"),
                  "1.0");
        EXPECT_FALSE(platform::RegKey(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Zarnu CCC Package")).Exists());
    }

    std::unique_ptr<ReleaseService> m_attacked;
    std::unique_ptr<SignedRelease> m_release;
};

class VyxMetadataAttackTest : public VyxSignedReleaseTest, public ::testing::WithParamInterface<SignedMetadataAttack> {
};
class VyxDownloadAttackTest : public VyxSignedReleaseTest, public ::testing::WithParamInterface<SignedDownloadAttack> {
};

// The last line of a stream of JSON documents (standard error's warnings come before its error).
Json::Value LastDocument(const std::string& lines)
{
    const size_t end = lines.find_last_not_of('\n');
    const size_t start = end == std::string::npos ? 0 : lines.rfind('\n', end);
    return ParseJson(lines.substr(start == std::string::npos ? 0 : start + 1));
}

std::string Text(const wxString& text)
{
    return std::string(text.utf8_str());
}

// vyx check after the attack: the refusal's cause by name in the document and in the
// window's words on standard error, the exit code of a check that accepted no fresh
// catalogue, nothing offered that the attack brought; then neither the product only the
// attacker's catalogue names nor a refused offer can be installed.
TEST_P(VyxMetadataAttackTest, IsRefusedWithTheWindowsCauseAndNothingOfItIsActedOn)
{
    const SignedMetadataAttack& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(AcceptVendorsRelease(false));
    ASSERT_NO_FATAL_FAILURE(c.attack(*m_release));
    ASSERT_NO_FATAL_FAILURE(HandOverToVyx());

    std::string out, err;
    const int code = Run({"check", "--json"}, &out, &err);
    const Json::Value document = ParseJson(out);
    const Json::Value& catalogue = document["catalogue"];
    if (c.catalogue != MetadataRefusal::None) {
        EXPECT_EQ(code, EXIT_METADATA_REFUSED) << out << err;
        // The check's document names the cause; a check that failed names it in its error.
        if (c.checkFails) {
            EXPECT_EQ(LastDocument(err)["error"]["refusal"], MetadataRefusalName(c.catalogue)) << err;
        } else {
            EXPECT_EQ(catalogue["refused"], MetadataRefusalName(c.catalogue)) << out << err;
        }
        EXPECT_TRUE(Contains(err, Text(wxS("The catalogue offered by the release service was refused. ") +
                                       DescribeMetadataRefusal(c.catalogue))))
            << err;
        EXPECT_TRUE(Contains(err, c.checkFails ? "No catalogue is in use" : "The catalogue accepted before is still in use.") ||
                    (c.checkFails && Contains(err, "has expired as well")))
            << err;
    } else if (c.checkFails) {
        EXPECT_NE(code, EXIT_DONE) << out << err;
        EXPECT_TRUE(Contains(err, Text(ExpiredListMessage())) || !document.isMember("products")) << out << err;
    } else {
        EXPECT_TRUE(catalogue["refused"].isNull()) << out;
    }
    if (c.offer != MetadataRefusal::None) {
        EXPECT_EQ(code, EXIT_DONE) << "an offer refused is told; the catalogue itself was accepted: " << out << err;
        ASSERT_EQ(catalogue["refusedOffers"].size(), 1u) << out;
        EXPECT_EQ(catalogue["refusedOffers"][0]["refused"], MetadataRefusalName(c.offer)) << out;
        EXPECT_TRUE(Contains(err, Text(wxString::Format(wxS("The offer of product %s was refused and is not offered. "),
                                                        SignedRelease::kIdA) +
                                       DescribeMetadataRefusal(c.offer))))
            << err;
    }

    // Nothing tampered is offered: no row for the product only the refused catalogue names; A
    // offers nothing once its record was refused or no fresh catalogue backs the list.
    EXPECT_TRUE(RowOf(document, "CCC").isNull()) << out;
    const Json::Value a = RowOf(document, "AAA");
    if (c.offer != MetadataRefusal::None || c.checkFails) {
        EXPECT_TRUE(a["available"].isNull()) << out;
    } else {
        EXPECT_EQ(a["available"], "2.0") << out;
    }

    // Neither the attacker's product nor a refused offer is installed from the command line.
    const size_t fetched = PackageFetches();
    // (A check that accepts no catalogue ends every command with its own code.)
    EXPECT_EQ(Run({"install", "CCC", "--accept-licence"}, &out, &err), c.checkFails ? code : EXIT_UNKNOWN_PRODUCT)
        << out << err;
    if (c.offer != MetadataRefusal::None || c.checkFails) {
        EXPECT_EQ(Run({"upgrade", "AAA", "--accept-licence"}, &out, &err), c.checkFails ? code : EXIT_NOTHING_TO_DO)
            << out << err;
    }
    EXPECT_EQ(PackageFetches(), fetched);
    ExpectNothingInstalled();
}

// vyx upgrade after the attack (it checks again, then downloads): A's download is refused
// with its cause, in the document and in the window's words; nothing of an expired offer is
// fetched, and nothing is installed.
TEST_P(VyxDownloadAttackTest, TheUpgradeIsRefusedWithItsCauseAndNothingIsInstalled)
{
    const SignedDownloadAttack& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(AcceptVendorsRelease(true));
    ASSERT_NO_FATAL_FAILURE(c.attack(*m_release));
    ASSERT_NO_FATAL_FAILURE(HandOverToVyx());
    const size_t fetched = m_attacked->Requests("/pkg/AAA/AAA.exe").size();

    std::string out, err;
    const int code = Run({"upgrade", "AAA", "--accept-licence", "--json"}, &out, &err);
    const std::string cause = Text(DescribeMetadataRefusal(c.refusal));
    if (c.role == MetadataRole::Definition) {
        EXPECT_EQ(code, EXIT_DIGEST) << out << err;
        const Json::Value document = ParseJson(out);
        const Json::Value& result = document["results"][0];
        EXPECT_EQ(result["refusal"], MetadataRefusalName(c.refusal)) << out;
        EXPECT_TRUE(Contains(result["message"].asString(), "The package definition (config.xml) was refused")) << out;
        EXPECT_TRUE(Contains(result["message"].asString(), cause)) << out;
    } else {
        // The offer's bound has passed: the check that vyx makes first finds the whole
        // release expired, so A is not on offer at all.
        EXPECT_NE(code, EXIT_DONE) << out << err;
        EXPECT_TRUE(Contains(out + err, cause)) << out << err;
        EXPECT_EQ(m_attacked->Requests("/pkg/AAA/AAA.exe").size(), fetched) << "nothing of an expired offer is fetched";
    }
    ExpectNothingInstalled();
}

INSTANTIATE_TEST_SUITE_P(Attacks, VyxMetadataAttackTest, ::testing::ValuesIn(zarnu::test::SignedMetadataAttacks()),
                         [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });
INSTANTIATE_TEST_SUITE_P(Downloads, VyxDownloadAttackTest, ::testing::ValuesIn(zarnu::test::SignedDownloadAttacks()),
                         [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });

}  // namespace

namespace {

// list, show and search answer from the last check's rows without checking again: an offer
// whose signed bound has passed since is not shown as on offer (the installed version stays),
// and the user is told that a check renews the offers.
TEST_F(VyxSignedReleaseTest, RowsOfTheLastCheckOfferNothingPastTheirSignedExpiry)
{
    ASSERT_NO_FATAL_FAILURE(AcceptVendorsRelease(false));
    std::string out, err;
    ASSERT_EQ(Run({"list", "--json"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_EQ(RowOf(ParseJson(out), "AAA")["available"], "2.0") << out;
    EXPECT_TRUE(err.empty()) << err;

    // A day and more later the catalogue and the offers have expired (the test's clock, as
    // vyx reads it).
    ASSERT_TRUE(platform::SetFact(
        "clock", std::string((wxDateTime::Now() + wxTimeSpan::Days(2)).Format("%Y-%m-%d %H:%M:%S").utf8_str())));
    const size_t catalogueFetches = m_attacked->Requests("/ProductMaster.xml").size();
    const struct {
        std::vector<std::string> arguments;
        const char* root;  // where the row is in the document
    } reads[] = {
        {{"list", "--json"}, "products"},
        {{"list", "--offline", "--json"}, "products"},
        {{"list", "--upgradable", "--json"}, "products"},
        {{"search", "AAA", "--json"}, "products"},
        {{"show", "AAA", "--json"}, "product"},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.arguments[0] + " " + read.arguments[1]);
        ASSERT_EQ(Run(read.arguments, &out, &err), EXIT_DONE) << out << err;
        const Json::Value document = ParseJson(out);
        const Json::Value row = read.root == std::string("product") ? document["product"] : RowOf(document, "AAA");
        if (read.arguments[1] == "--upgradable") {
            EXPECT_TRUE(row.isNull()) << "no update is offered: " << out;
        } else {
            EXPECT_TRUE(row["available"].isNull()) << out;
            EXPECT_EQ(row["installed"], "1.0") << out;
            EXPECT_EQ(row["update"], false) << out;
            EXPECT_TRUE(row["trust"]["sha256"].isNull()) << out;
        }
        EXPECT_EQ(LastDocument(err)["warning"],
                  "An offer of the last check has passed its signed expiry and is not shown: \"vyx check\" renews "
                  "the offers.")
            << err;
    }
    // A dry run plans from the same rows: nothing to upgrade.
    EXPECT_EQ(Run({"upgrade", "AAA", "--dry-run"}, &out, &err), EXIT_NOTHING_TO_DO) << out << err;
    EXPECT_TRUE(Contains(err, "vyx: An offer of the last check has passed its signed expiry")) << err;
    EXPECT_EQ(m_attacked->Requests("/ProductMaster.xml").size(), catalogueFetches) << "read from the last check";

    // On a terminal, in words.
    ASSERT_EQ(Run({"show", "AAA"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_TRUE(Contains(err, "vyx: An offer of the last check has passed its signed expiry")) << err;
    EXPECT_FALSE(Contains(out, "2.0")) << out;
}

}  // namespace
