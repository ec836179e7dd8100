// "vyx", the manager from the command line, run as a real child process in the test's root
// against the loopback release service over the shipped demo content: the table, the check,
// one product's details, install, upgrade and remove through the engine's download, digest
// check, installer queue, restart levels, reports and logs; the licence gate, a failed
// digest, a failed installer, a restart, a running manager, Ctrl+C in a download, and
// progress on a terminal but not on a pipe.
#include <ctime>
#include <sys/stat.h>
#include <filesystem>
#include <functional>

#include "DownloadFiles.h"
#include "MetadataSignature.h"
#include "MetadataSigning.h"
#include "MetadataTrust.h"
#include "NurvStandIn.h"
#include "ProductTable.h"
#include "ScratchMount.h"
#include "SignedDemoRelease.h"
#include "VyxTestSupport.h"
#include "WEJUpdateChecker.h"
#include "WaitUntil.h"

using namespace vyx_test;
using zarnu::test::EnvelopeFields;
using zarnu::test::FieldsFor;
using zarnu::test::KeySetting;
using zarnu::test::SigningKey;

namespace {

// ---- the command line itself -------------------------------------------------------------------

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* says;
};

TEST(CommandLineArgumentsTest, WrongLinesAreUsageErrors)
{
    const UsageCase cases[] = {
        {"none", {}, "no command"},
        {"unknown command", {"frobnicate"}, "unknown command"},
        {"unknown option", {"list", "--colour"}, "unknown option"},
        {"list with id", {"list", "HFT"}, "takes no product id"},
        {"show without id", {"show"}, "exactly one"},
        {"hold with two", {"hold", "HFT", "PDR"}, "exactly one"},
        {"remove without id", {"remove"}, "at least one"},
        {"install without id", {"install"}, "at least one"},
        {"upgrade without ids", {"upgrade"}, "product ids or --all"},
        {"upgrade ids and all", {"upgrade", "HFT", "--all"}, "not both"},
        {"all elsewhere", {"install", "HFT", "--all"}, "--all goes only"},
        {"preferences elsewhere", {"install", "HFT", "--delete-preferences"}, "only with remove"},
        {"licence elsewhere", {"list", "--accept-licence"}, "list does not take --accept-licence"},
        {"dry run elsewhere", {"check", "--dry-run"}, "check does not take --dry-run"},
        {"yes elsewhere", {"install", "HFT", "-y"}, "install does not take --yes"},
        {"upgradable elsewhere", {"show", "HFT", "--upgradable"}, "--upgradable goes only with list"},
        {"restart code elsewhere", {"list", "--restart-exit-code"}, "list does not take"},
        {"wait not a number", {"check", "--wait=soon"}, "whole number of seconds"},
        {"search without text", {"search"}, "needs a text"},
    };
    for (const UsageCase& c : cases) {
        const CommandLineArguments parsed = ParseCommandLineArguments(c.arguments);
        EXPECT_TRUE(Contains(parsed.error, c.says)) << c.name << ": " << parsed.error;
    }
    const CommandLineArguments good =
        ParseCommandLineArguments({"--json", "install", "HFT", "PDR", "--accept-licence", "-q"});
    EXPECT_TRUE(good.error.empty()) << good.error;
    EXPECT_EQ(good.command, "install");
    EXPECT_EQ(good.ids, (std::vector<std::string>{"HFT", "PDR"}));
    EXPECT_TRUE(good.json && good.quiet && good.acceptLicence);
    EXPECT_TRUE(ParseCommandLineArguments({"upgrade", "--all"}).error.empty());
    const CommandLineArguments dry = ParseCommandLineArguments({"remove", "-y", "HFT", "--dry-run", "--wait=30"});
    EXPECT_TRUE(dry.error.empty()) << dry.error;
    EXPECT_TRUE(dry.yes && dry.dryRun && dry.wait);
    EXPECT_EQ(dry.waitSeconds, 30);
    EXPECT_EQ(ParseCommandLineArguments({"search", "print", "driver"}).ids,
              (std::vector<std::string>{"print", "driver"}));
}

TEST_F(VyxCommandTest, HelpListsTheCommandsAndEveryExitCodeAndUsageErrorsSayWhy)
{
    std::string out, err;
    EXPECT_EQ(Run({"--help"}, &out), EXIT_DONE);
    for (const char* part : {"list", "check", "show ID", "install ID...", "upgrade --all", "remove ID", "--json",
                             "--quiet", "--accept-licence", "Exit codes:", "130"})
        EXPECT_TRUE(Contains(out, part)) << part;
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})
        EXPECT_TRUE(Contains(out, "\n  " + std::to_string(code) + " ")) << code;

    EXPECT_EQ(Run({"frobnicate"}, &out, &err), EXIT_USAGE);
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_TRUE(Contains(err, "unknown command \"frobnicate\"")) << err;
    EXPECT_EQ(Run({"show", "--json"}, &out, &err), EXIT_USAGE);
    const Json::Value error = ParseJson(err);
    EXPECT_EQ(error["error"]["code"], EXIT_USAGE) << err;
    EXPECT_EQ(error["error"]["class"], "usage") << err;
    EXPECT_TRUE(out.empty());
    // Nothing of the service was asked.
    EXPECT_TRUE(service->Requests("/ProductMaster.xml").empty());
}

// ---- list, check, show -----------------------------------------------------------------------

// The rows of a check: the first product of each short name, not the hidden ones, the manager
// itself or one without a short name; the rows taken from the products are the same rows,
// and the products are gone.
TEST(ProductRowsTest, TheFirstVisibleProductOfEachShortNameMakesARowTakenOrNot)
{
    const struct {
        const char* shortName;
        const char* name;
        bool visible;
    } products[] = {
        {"HFT", "Hoftal", true},  {"", "No short name", true},    {"PDR", "Hidden", false},
        {"VYX", "Manager", true}, {"HFT", "Second Hoftal", true}, {"PDR", "Pedra", true},
        {"ABC", "Abacus", true},  {"PDR", "Second Pedra", true},
    };
    ProductList list;
    for (const auto& p : products) {
        Product product;
        product.SetShortName(p.shortName);
        product.SetName(p.name);
        product.SetUiVisible(p.visible);
        list.push_back(product);
    }
    const std::vector<std::pair<wxString, wxString>> expected = {
        {"HFT", "Hoftal"}, {"PDR", "Pedra"}, {"ABC", "Abacus"}};
    const auto idsAndNames = [](const std::vector<ProductRow>& rows) {
        std::vector<std::pair<wxString, wxString>> out;
        for (const ProductRow& row : rows)
            out.emplace_back(row.id, row.name);
        return out;
    };
    EXPECT_EQ(idsAndNames(RowsOfProducts(list)), expected);
    EXPECT_EQ(list.size(), std::size(products));
    EXPECT_EQ(idsAndNames(TakeRowsOfProducts(list)), expected);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(TakeRowsOfProducts(list).empty());
}

TEST_F(VyxCommandTest, ListChecksOnceThenAnswersFromTheLastCheckAndCheckAsksAgain)
{
    std::string out, err;
    ASSERT_EQ(Run({"list", "--json"}, &out, &err), EXIT_DONE) << err;
    Json::Value table = ParseJson(out);
    ASSERT_TRUE(table["products"].isArray()) << out;
    EXPECT_EQ(table["command"], "list");
    EXPECT_TRUE(table["checked"].isString()) << out;
    EXPECT_EQ(table["restartPending"], false);
    bool foundTool = false;
    for (const Json::Value& row : table["products"]) {
        EXPECT_NE(row["id"], "VYX") << "the manager itself is no row";
        if (row["id"] == "HFT") {
            foundTool = true;
            EXPECT_EQ(row["name"], "Zarnu Hot Folder Tool");
            EXPECT_TRUE(row["installed"].isNull());
            EXPECT_EQ(row["available"], "2.0");
            EXPECT_EQ(row["update"], false);
            EXPECT_EQ(row["size"], 2356);
        }
    }
    EXPECT_TRUE(foundTool) << out;
    EXPECT_EQ(service->Requests("/ProductMaster.xml").size(), 1u);

    // The same table again without the service: from the last check, the registry read anew.
    service->Stop();
    platform::RegKey key(kHotFolderKey);
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.SetValue(wxS("short_name"), wxS("HFT")));
    ASSERT_TRUE(key.SetValue(wxS("version"), wxS("1.0")));
    ASSERT_EQ(Run({"list"}, &out, &err), EXIT_DONE) << err;
    EXPECT_TRUE(Contains(out, "ID")) << out;
    bool sawRow = false;
    for (const wxString& line : wxSplit(wxString::FromUTF8(out), '\n')) {
        if (!line.StartsWith("HFT "))
            continue;
        sawRow = true;
        EXPECT_TRUE(line.Contains("1.0") && line.Contains("2.0") && line.Contains("update available")) << line;
    }
    EXPECT_TRUE(sawRow) << out;

    // A check needs the service: a network failure, in words and as JSON.
    EXPECT_EQ(Run({"check"}, &out, &err), EXIT_NETWORK);
    EXPECT_TRUE(Contains(err, "The update check failed. Connection error. Please check your network")) << err;
    EXPECT_EQ(Run({"check", "--json"}, &out, &err), EXIT_NETWORK);
    EXPECT_EQ(ParseJson(err)["error"]["class"], "network") << err;
    EXPECT_TRUE(out.empty()) << out;
}

TEST_F(VyxCommandTest, CheckPrintsTheTableAndShowTellsOneProduct)
{
    std::string out, err;
    ASSERT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << err;
    // On a pipe: the table on standard output, no status line anywhere, the licence note on
    // standard error.
    EXPECT_FALSE(Contains(out + err, "Checking for updates")) << out << err;
    EXPECT_TRUE(Contains(out, "HFT")) << out;
    EXPECT_TRUE(Contains(out, "not installed")) << out;
    EXPECT_FALSE(Contains(out, "--accept-licence")) << out;
    EXPECT_TRUE(Contains(err, "--accept-licence")) << err;
    EXPECT_EQ(service->Requests("/ProductMaster.xml").size(), 1u);
    // The window's file for other programs and the check time, as the window's check leaves them.
    EXPECT_FALSE(GetUpdatePreference("LastUpdateCheck").empty());

    ASSERT_EQ(Run({"show", "hotfoldertool", "--json"}, &out, &err), EXIT_DONE) << err;
    const Json::Value shown = ParseJson(out);
    const Json::Value& product = shown["product"];
    EXPECT_EQ(product["id"], "HFT") << out;
    EXPECT_EQ(product["module"], "HotFolderTool");
    EXPECT_EQ(product["catalogueId"], "10000301");
    EXPECT_EQ(product["available"], "2.0");
    EXPECT_EQ(product["size"], 2356);
    ASSERT_TRUE(product["description"].isArray());
    EXPECT_EQ(product["description"][0], "Zarnu Hot Folder Tool") << out;
    EXPECT_TRUE(product["links"].isArray());
    EXPECT_EQ(shown["restartPending"], false);

    ASSERT_EQ(Run({"show", "10000301"}, &out, &err), EXIT_DONE) << err;
    EXPECT_TRUE(Contains(out, "Restart pending:  no")) << out;
    EXPECT_TRUE(Contains(out, "Watches folders")) << out;

    EXPECT_EQ(Run({"show", "NoSuchThing"}, &out, &err), EXIT_UNKNOWN_PRODUCT);
    EXPECT_TRUE(Contains(err, "No product \"NoSuchThing\"")) << err;
    // Only the one check: show answered from it.
    EXPECT_EQ(service->Requests("/ProductMaster.xml").size(), 1u);
}

// ---- install, upgrade, remove ------------------------------------------------------------------

TEST_F(VyxCommandTest, TheLicenceIsRefusedUntilAcceptedAndTheConsentIsNeverTouched)
{
    const wxString consent = GetQormAnalyticsFlagFilePath();
    ASSERT_TRUE(platform::MakeFolders(wxFileName(consent).GetPath()));
    ASSERT_TRUE(WriteTextFile(consent, "{\"enabled\":false}"));

    std::string out, err;
    EXPECT_EQ(Run({"install", "HFT"}, &out, &err), EXIT_LICENCE);
    EXPECT_TRUE(Contains(err, "--accept-licence")) << err;
    EXPECT_TRUE(Contains(err, "2025.1")) << err;
    EXPECT_TRUE(GetUpdatePreference("acceptedEulaVersion").empty());
    EXPECT_TRUE(service->Requests(kHotFolderPackage).empty()) << "nothing is downloaded before the agreement";
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
    EXPECT_EQ(Run({"install", "HFT", "--json"}, &out, &err), EXIT_LICENCE);
    EXPECT_EQ(ParseJson(err)["error"]["class"], "licence") << err;

    ASSERT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_EQ(GetUpdatePreference("acceptedEulaVersion"), "2025.1");
    EXPECT_EQ(ReadTextFile(consent), "{\"enabled\":false}") << "the usage-data choice stays the user's";
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
    // Accepted once: the next run needs no option.
    SetSeparateUninstall(kHotFolderKey, wxS("Yes"));
    EXPECT_EQ(Run({"remove", "HFT"}, &out, &err), EXIT_DONE) << err;
}

TEST_F(VyxCommandTest, InstallUpgradeAndRemoveGoThroughTheEngineWithReportsAndLogs)
{
    std::string out, err;
    ASSERT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_FALSE(Contains(out + err, "Downloading HFT 2.0")) << "a status line, on a terminal only: " << out;
    EXPECT_TRUE(Contains(out, "Installed HFT 2.0.")) << out;
    EXPECT_TRUE(err.empty()) << err;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
    EXPECT_EQ(RegText(kHotFolderKey, "short_name"), "HFT");
    EXPECT_TRUE(wxFileName::FileExists(packageBase + "/resources/HotFolderTool/HotFolderTool.exe"));
    EXPECT_EQ(service->Requests(kHotFolderPackage).size(), 1u);

    // The usage reports the window sends: the download's and the installation's.
    ASSERT_TRUE(zarnu::test::WaitUntil([&] { return Reports().size() >= 2; }, 20000));
    bool installReport = false;
    for (const Json::Value& report : Reports()) {
        if (report["statusCode"] != "2")
            continue;
        installReport = true;
        ASSERT_EQ(report["applications"].size(), 1u);
        EXPECT_EQ(report["applications"][0]["name"], "HFT");
        EXPECT_EQ(report["applications"][0]["workflow"], "clean_install");
        EXPECT_EQ(report["applications"][0]["statusCode"], "0");
    }
    EXPECT_TRUE(installReport);
    // The manager's log folder has the run.
    const std::string logText = ManagerLogText();
    EXPECT_TRUE(Contains(logText, "LAUNCHED: vyx install")) << logText.size();

    // Nothing to do twice.
    EXPECT_EQ(Run({"install", "HFT", "--json"}, &out, &err), EXIT_NOTHING_TO_DO);
    const Json::Value again = ParseJson(out);
    EXPECT_EQ(again["results"][0]["status"], "nothing-to-do") << out;
    EXPECT_EQ(again["exitCode"], EXIT_NOTHING_TO_DO);
    EXPECT_EQ(Run({"upgrade", "--all"}, &out, &err), EXIT_NOTHING_TO_DO) << out << err;
    EXPECT_EQ(Run({"upgrade", "OQV"}, &out, &err), EXIT_NOTHING_TO_DO);
    EXPECT_TRUE(Contains(out, "not installed")) << out;
    EXPECT_EQ(Run({"install", "HFT", "Nope"}, &out, &err), EXIT_UNKNOWN_PRODUCT);

    // An older version in the registry makes 2.0 an update: upgrade --all installs it.
    platform::RegKey key(kHotFolderKey);
    ASSERT_TRUE(key.SetValue(wxS("version"), wxS("1.5")));
    ASSERT_EQ(Run({"list", "--json"}, &out, &err), EXIT_DONE);
    bool listed = false;
    const Json::Value listing = ParseJson(out);
    for (const Json::Value& row : listing["products"])
        if (row["id"] == "HFT") {
            listed = true;
            EXPECT_EQ(row["installed"], "1.5");
            EXPECT_EQ(row["update"], true);
        }
    EXPECT_TRUE(listed) << out;
    ASSERT_EQ(Run({"upgrade", "--all", "--json"}, &out, &err), EXIT_DONE) << out << err;
    const Json::Value upgraded = ParseJson(out);
    ASSERT_EQ(upgraded["results"].size(), 1u) << out;
    EXPECT_EQ(upgraded["results"][0]["id"], "HFT");
    EXPECT_EQ(upgraded["results"][0]["operation"], "upgrade");
    EXPECT_EQ(upgraded["results"][0]["status"], "done");
    EXPECT_EQ(upgraded["restartRequired"], false);
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");

    // A package that may not go on its own is refused as the window refuses it.
    SetSeparateUninstall(kHotFolderKey, wxS("1"));
    EXPECT_EQ(Run({"remove", "HFT", "--json"}, &out, &err), EXIT_FAILED);
    EXPECT_TRUE(Contains(ParseJson(out)["results"][0]["message"].asString(), "cannot be removed on its own")) << out;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
    // Remove, then nothing left to remove.
    SetSeparateUninstall(kHotFolderKey, wxS("Yes"));
    ASSERT_EQ(Run({"remove", "HFT"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_TRUE(Contains(out, "Removed HFT")) << out;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
    EXPECT_EQ(Run({"remove", "HFT", "--quiet"}, &out, &err), EXIT_NOTHING_TO_DO);
    EXPECT_TRUE(out.empty()) << out;
}

TEST_F(VyxCommandTest, AFailedDigestIsRefusedAndNothingIsInstalled)
{
    Json::Value wrong(Json::objectValue);
    wrong["body"] = "#!/bin/sh\necho not the package\n";
    ASSERT_TRUE(service->SetRule(kHotFolderPackage, wrong));
    std::string out, err;
    EXPECT_EQ(Run({"install", "HFT", "--accept-licence", "--json"}, &out, &err), EXIT_DIGEST) << out << err;
    const Json::Value result = ParseJson(out);
    ASSERT_EQ(result["results"].size(), 1u) << out;
    EXPECT_EQ(result["results"][0]["status"], "failed");
    EXPECT_EQ(result["results"][0]["class"], "digest");
    EXPECT_TRUE(Contains(result["results"][0]["message"].asString(), "digest")) << out;
    // Downloaded again once at once, as the window does, then given up; the bad file is gone.
    EXPECT_EQ(service->Requests(kHotFolderPackage).size(), 2u);
    EXPECT_TRUE(FindPackageFile().empty()) << FindPackageFile();
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
}

// vyx installs from the same checked copy as the window, and a refusal of that copy or of its
// checks ends with its own class and cause: a copy others could change (the user data folder
// open to its group) is refused by the guard, a definition no download checked is a digest
// refusal, a disk that takes no copy is a full disk. Nothing of the package runs, no copy is
// left, the download stays; once the cause is gone the same download installs.
TEST_F(VyxCommandTest, ARefusedInstallationCopyEndsWithItsOwnClassAndCause)
{
    const wxString data = GetUserDataFolder();
    const std::string dataBytes(data.fn_str());
    const wxString downloads = packageBase + "/Downloads/HFT/2.0";
    Json::Value records = zarnu::test::DemoNurvRecords(std::string(service->BaseUrl().utf8_str()));
    std::unique_ptr<zarnu::test::ScratchMount> disk;
    struct Case {
        const char* name;
        std::function<bool()> plant;  // false: the case cannot be made here (skipped)
        std::function<void()> undo;
        int code;
        const char* className;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"the user data folder is open to its group", [&] { return ::chmod(dataBytes.c_str(), 0770) == 0; },
         [&] { ::chmod(dataBytes.c_str(), 0700); }, EXIT_REFUSED, "refused",
         "the package cannot be kept where no other account can change it"},
        {"a definition planted where no download checked it",
         [&] {
             // The record names no definition to fetch; the one in the download folder was never checked.
             Json::Value unchecked = records;
             unchecked["products"]["10000301"][0].removeMember("config_url");
             return service->SetRule("/nurv/records.json", SignedDemoRelease::Body(JsonLine(unchecked))) &&
                    platform::MakeFolders(downloads) &&
                    WriteTextFile(downloads + "/config.xml",
                                  ReadTextFile(SourceDir() + "/demo/release/pkg/HotFolderTool/config.xml"));
         },
         [&] { ASSERT_TRUE(service->SetRule("/nurv/records.json", SignedDemoRelease::Body(JsonLine(records)))); },
         EXIT_DIGEST, "digest", "the package definition was not checked at its download"},
        {"the disk of the copies is full",
         [&] {
             // A package larger than the small disk mounted where the copies are made.
             const std::string package = ReadTextFile(SourceDir() + "/demo/release" + kHotFolderPackage) + "#" +
                                         std::string(512 * 1024, 'x') + "\n";
             Json::Value larger = records;
             const wxString written = Root() + "/larger-package";
             larger["products"]["10000301"][0]["md5"] =
                 WriteTextFile(written, package) ? zarnu::test::Md5Of(written) : std::string();
             larger["products"]["10000301"][0]["size"] = std::to_string(package.size());
             disk =
                 std::make_unique<zarnu::test::ScratchMount>(zarnu::test::ScratchMount::Kind::Tmpfs, data, 256 * 1024);
             return disk->IsMounted() && ::chmod(dataBytes.c_str(), 0700) == 0 &&
                    service->SetRule(kHotFolderPackage, SignedDemoRelease::Body(package)) &&
                    service->SetRule("/nurv/records.json", SignedDemoRelease::Body(JsonLine(larger)));
         },
         [&] { disk.reset(); }, EXIT_DISK_FULL, "disk-full", "there is not enough disk space to copy the package"},
    };
    ASSERT_TRUE(service->SetRule("/nurv/records.json", SignedDemoRelease::Body(JsonLine(records))));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxFileName::Rmdir(packageBase + "/Downloads", wxPATH_RMDIR_RECURSIVE);
        if (!c.plant()) {
            c.undo();
            ADD_FAILURE() << "the case could not be made (root is needed to mount a small disk)";
            continue;
        }
        std::string out, err;
        const int code = Run({"install", "HFT", "--accept-licence", "--json"}, &out, &err);
        const std::string log = ManagerLogText();
        const wxString kept = FindPackageFile();
        if (c.code == EXIT_DIGEST) {
            // Told alike in plain text.
            std::string text, textErr;
            EXPECT_EQ(Run({"install", "HFT", "--accept-licence"}, &text, &textErr), EXIT_DIGEST);
            EXPECT_TRUE(Contains(textErr, std::string("vyx: Installing HFT 2.0 failed: ") + c.cause)) << textErr;
        }
        const size_t fetched = service->Requests(kHotFolderPackage).size();
        c.undo();
        EXPECT_EQ(code, c.code) << out << err;
        const Json::Value result = ParseJson(out);
        ASSERT_EQ(result["results"].size(), 1u) << out;
        EXPECT_EQ(result["exitCode"], c.code) << out;
        EXPECT_EQ(result["results"][0]["status"], "failed") << out;
        EXPECT_EQ(result["results"][0]["class"], c.className) << out;
        EXPECT_TRUE(Contains(result["results"][0]["message"].asString(), c.cause)) << out;
        EXPECT_FALSE(Contains(err, "\"error\"")) << "a second document: " << err;
        EXPECT_TRUE(Contains(log, c.cause)) << log.size();
        EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
        EXPECT_FALSE(wxFileName::DirExists(packageBase + "/resources/HotFolderTool"));
        EXPECT_EQ(wxFindFirstFile(data + "/installation-*", wxDIR), wxString()) << "a copy is left";
        EXPECT_FALSE(kept.empty()) << "the download is gone";

        // The cause gone, the same download installs (nothing is fetched again).
        ASSERT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_DONE) << out << err;
        EXPECT_EQ(service->Requests(kHotFolderPackage).size(), fetched);
        EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
        EXPECT_EQ(wxFindFirstFile(data + "/installation-*", wxDIR), wxString()) << "a copy is left";
        SetSeparateUninstall(kHotFolderKey, wxS("Yes"));
        ASSERT_EQ(Run({"remove", "HFT", "--yes"}, &out, &err), EXIT_DONE) << out << err;
    }
}

// Signed metadata through vyx: each refusal told with its cause, the last accepted
// catalogue still in use where there is one, each product's trust state in "show", and a
// package whose MD5 matches but whose signed SHA-256 does not is never installed.
TEST_F(VyxCommandTest, SignedMetadataRefusalsAreToldAndTheLastGoodCatalogueServes)
{
    const SigningKey oldKey("vendor-2025"), newKey("vendor-2026"), stranger("vendor-2026");
    const auto trust = [&](const std::vector<const SigningKey*>& keys) {
        Json::Value settings(Json::objectValue);
        settings["analyticsProductionUrl"] = std::string(service->Url(kReportPath).utf8_str());
        if (!keys.empty())
            settings["metadataSigningKeys"] = KeySetting(keys);
        ASSERT_TRUE(WriteTextFile(program + "/settings.json", JsonLine(settings)));
    };
    const std::string catalogue = ReadTextFile(SourceDir() + "/demo/release/ProductMaster.xml");
    std::string changed = catalogue;
    changed[changed.find("<product ") + 1] = 'P';
    // Every package, package definition and licence text of the demo is offered with an
    // envelope by the new key, of its own role, bound to its record.
    SignedDemoRelease release(*service, newKey);
    Json::Value& rules = release.rules;
    const Json::Value& records = release.records;
    const auto body = &SignedDemoRelease::Body;
    const auto publish = [&](const std::string& served, const SigningKey* key, uint64_t serial, int64_t expiresIn,
                             const std::string& signedBytes) {
        ASSERT_TRUE(release.Publish(served, key, serial, expiresIn, signedBytes));
    };

    const struct {
        const char* name;
        std::function<void()> offer;  // after a catalogue of serial 5 by the new key was accepted
        const char* cause;            // in words; empty: accepted
        const char* refused;
    } cases[] = {
        {"catalogue changed by one byte", [&] { publish(changed, &newKey, 6, 3600, catalogue); },
         "differs from what was signed", "digest-mismatch"},
        {"signature by a wrong key", [&] { publish(catalogue, &stranger, 6, 3600, catalogue); },
         "does not match: it was changed or forged", "bad-signature"},
        {"replayed older catalogue", [&] { publish(catalogue, &newKey, 4, 3600, catalogue); },
         "older than the one accepted before", "replayed"},
        {"expired catalogue", [&] { publish(catalogue, &newKey, 6, -60, catalogue); }, "has expired", "expired"},
        {"missing signature with a key configured", [&] { publish(catalogue, nullptr, 0, 0, catalogue); },
         "No signature was published", "signature-missing"},
        {"rotation: old key while both are trusted", [&] { publish(catalogue, &oldKey, 6, 3600, catalogue); }, "", ""},
        {"rotation: old key once withdrawn",
         [&] {
             trust({&newKey});
             publish(catalogue, &oldKey, 6, 3600, catalogue);
         },
         "not (or no longer) among the trusted keys", "unknown-key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const wxString& path : {GetUserDataFolder() + "/ProductMaster.xml",
                                     GetUserDataFolder() + "/ProductMaster.xml.sig", MetadataTrustFilePath()})
            ::unlink(path.utf8_str());
        trust({&oldKey, &newKey});
        publish(catalogue, &newKey, 5, 3600, catalogue);
        std::string out, err;
        ASSERT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << out << err;
        // Standard output holds only the table; the trust sentence goes to standard error.
        EXPECT_TRUE(Contains(err, "The catalogue is signed by key vendor-2026 (serial 5")) << err;
        EXPECT_FALSE(Contains(out, "signed by key")) << out;
        if (&c == &cases[0]) {
            ASSERT_EQ(Run({"check", "--quiet"}, &out, &err), EXIT_DONE) << out << err;
            EXPECT_FALSE(Contains(out, "signed by key")) << out;
            EXPECT_TRUE(Contains(out, "HFT")) << out;
        }

        c.offer();
        // No fresh catalogue accepted: its own exit code, though the last good one answered.
        ASSERT_EQ(Run({"check", "--json"}, &out, &err), *c.cause ? EXIT_METADATA_REFUSED : EXIT_DONE) << out << err;
        const Json::Value document = ParseJson(out);
        const Json::Value& state = document["catalogue"];
        if (*c.cause) {
            EXPECT_TRUE(Contains(err, c.cause)) << err;
            EXPECT_TRUE(Contains(err, "still in use")) << err;
            EXPECT_EQ(state["refused"], c.refused) << out;
            EXPECT_EQ(state["lastGoodInUse"], true);
            EXPECT_EQ(state["signedBy"], "vendor-2026");
            EXPECT_EQ(state["serial"].asUInt64(), 5u);
        } else {
            EXPECT_TRUE(state["refused"].isNull()) << out << err;
            EXPECT_EQ(state["signedBy"], "vendor-2025");
        }
        // The products stand on the catalogue in use, their offers signed.
        ASSERT_EQ(Run({"show", "HFT", "--json"}, &out, &err), EXIT_DONE) << err;
        const Json::Value shown = ParseJson(out)["product"]["trust"];
        EXPECT_EQ(shown["signedBy"], "vendor-2026") << out;
        EXPECT_EQ(shown["sha256Checked"], true);
    }

    // Without an accepted catalogue a refusal fails the check, in words.
    for (const wxString& path :
         {GetUserDataFolder() + "/ProductMaster.xml", GetUserDataFolder() + "/ProductMaster.xml.sig"})
        ::unlink(path.utf8_str());
    trust({&newKey});
    publish(catalogue, &oldKey, 9, 3600, catalogue);
    std::string out, err;
    EXPECT_EQ(Run({"check"}, &out, &err), EXIT_METADATA_REFUSED) << out << err;
    EXPECT_TRUE(Contains(err, "not (or no longer) among the trusted keys")) << err;
    EXPECT_TRUE(Contains(err, "No catalogue is in use")) << err;

    // A missing signature without the setting: taken unsigned, as before.
    trust({});
    publish(catalogue, nullptr, 0, 0, catalogue);
    ASSERT_EQ(Run({"check", "--json"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_TRUE(ParseJson(out)["catalogue"]["signedBy"].isNull()) << out;
    ASSERT_EQ(Run({"show", "HFT"}, &out, &err), EXIT_DONE) << err;
    EXPECT_TRUE(Contains(out, "Trust:            Unsigned offer; no SHA-256 given (MD5 only).")) << out;

    // A package whose MD5 matches but whose signed SHA-256 does not is refused.
    // Each new envelope of the record takes a new serial: the same serial again must be the same.
    EnvelopeFields md5Only = FieldsFor("package", "10000301", records["products"]["10000301"][0]);
    md5Only.serial = 2;
    md5Only.md5 = zarnu::test::Md5Of(SourceDir() + "/demo/release" + kHotFolderPackage);
    rules[kHotFolderPackage + ".sig"] = body(newKey.EnvelopeWithDigest(std::string(64, '0'), md5Only));
    trust({&newKey});
    publish(catalogue, &newKey, 10, 3600, catalogue);
    ASSERT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << out << err;
    ASSERT_EQ(Run({"show", "HFT"}, &out, &err), EXIT_DONE) << err;
    EXPECT_TRUE(Contains(out, "Trust:            Signed by key vendor-2026; SHA-256 checked")) << out;
    EXPECT_EQ(Run({"install", "HFT", "--accept-licence", "--json"}, &out, &err), EXIT_DIGEST) << out << err;
    EXPECT_TRUE(Contains(ParseJson(out)["results"][0]["message"].asString(), "SHA-256")) << out;
    EXPECT_TRUE(FindPackageFile().empty()) << FindPackageFile();
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");

    // A tampered record (its md5 pointing at a planted package) is a digest refusal: exit 5,
    // one JSON document on standard error, nothing fetched of the package.
    EnvelopeFields genuine = FieldsFor("package", "10000301", records["products"]["10000301"][0],
                                       ReadTextFile(SourceDir() + "/demo/release" + kHotFolderDefinition));
    genuine.serial = 3;
    rules[kHotFolderPackage + ".sig"] =
        body(newKey.Envelope(ReadTextFile(SourceDir() + "/demo/release" + kHotFolderPackage), genuine));
    Json::Value tampered = records;
    tampered["products"]["10000301"][0]["md5"] = "0123456789abcdef0123456789abcdef";
    rules["/nurv/records.json"] = body(JsonLine(tampered));
    publish(catalogue, &newKey, 11, 3600, catalogue);
    const size_t fetchedBefore = service->Requests(kHotFolderPackage).size();
    EXPECT_EQ(Run({"install", "HFT", "--accept-licence", "--json"}, &out, &err), EXIT_DIGEST) << out << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const Json::Value refusal = ParseJson(err)["error"];
    EXPECT_EQ(refusal["class"], "digest") << err;
    EXPECT_TRUE(Contains(refusal["message"].asString(), "10000301")) << err;
    EXPECT_EQ(service->Requests(kHotFolderPackage).size(), fetchedBefore);
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
}

// What the vendor signed for another release, or under a serial already used, is not taken
// beside today's release: a definition of an older release, the licence of the version before,
// a licence text without a signature (also with --accept-licence), a licence record whose
// address is no web address (the program's own text is not agreed to in its place) and
// another record under the serial accepted are each refused with their cause, and nothing of
// them is acted on: no command of the old definition runs, no licence acceptance is
// recorded, nothing is installed.
TEST_F(VyxCommandTest, SignedMetadataOfAnotherReleaseIsNotActedOn)
{
    const SigningKey vendor("vendor-2026");
    Json::Value settings(Json::objectValue);
    settings["analyticsProductionUrl"] = std::string(service->Url(kReportPath).utf8_str());
    settings["metadataSigningKeys"] = KeySetting({&vendor});
    ASSERT_TRUE(WriteTextFile(program + "/settings.json", JsonLine(settings)));
    SignedDemoRelease release(*service, vendor);
    const auto body = &SignedDemoRelease::Body;
    const char* const licenceId = "10000900";
    const std::string genuine = release.Served(kHotFolderDefinition);
    std::string oldDefinition = genuine;
    const std::string stopped = "--stop-service HotFolderService";
    oldDefinition.replace(oldDefinition.find(stopped), stopped.size(), "--stop-service OLD-DEFINITION-OF-2025");
    const Json::Value& hotFolder = release.records["products"]["10000301"][0];
    const Json::Value& licence = release.records["products"][licenceId][0];

    const struct {
        const char* name;
        std::function<void(Json::Value& rules, Json::Value& records)> attack;
        int code;
        const char* cause;
        const char* refusal;  // the download's refusal in the JSON results; null: none
    } cases[] = {
        {"a definition the vendor signed for an older release",
         [&](Json::Value& rules, Json::Value&) {
             rules[kHotFolderDefinition] = body(oldDefinition);
             rules[kHotFolderDefinition + ".sig"] =
                 body(vendor.Envelope(oldDefinition, FieldsFor("definition", "10000301", Json::Value())));
         },
         EXIT_DIGEST, "differs from what was signed", "digest-mismatch"},
        {"a definition without its signature",
         [&](Json::Value& rules, Json::Value&) {
             Json::Value missing(Json::objectValue);
             missing["status"] = 404;
             rules[kHotFolderDefinition + ".sig"] = missing;
         },
         EXIT_DIGEST, "No signature was published", "signature-missing"},
        {"the licence of the version before",
         [&](Json::Value& rules, Json::Value& records) {
             Json::Value& old = records["products"][licenceId][0];
             old["version"] = "2024.1";
             const std::string text = "OLD LICENCE TEXT OF 2024\n";
             rules["/eula/2025.1/EULA_en.txt"] = body(text);
             rules["/eula/2025.1/EULA_en.txt.sig"] = body(vendor.Envelope(text, FieldsFor("licence", licenceId, old)));
         },
         EXIT_METADATA_REFUSED, "differs from the signed one", nullptr},
        {"a licence text without a signature",
         [&](Json::Value& rules, Json::Value&) {
             Json::Value missing(Json::objectValue);
             missing["status"] = 404;
             rules["/eula/2025.1/EULA_en.txt.sig"] = missing;
         },
         EXIT_METADATA_REFUSED, "No signature was published", nullptr},
        {"a licence record without an address",
         [&](Json::Value&, Json::Value& records) { records["products"][licenceId][0]["config_url"] = ""; },
         EXIT_METADATA_REFUSED, "gives no web address", nullptr},
        {"a licence record naming a local file",
         [&](Json::Value&, Json::Value& records) {
             records["products"][licenceId][0]["config_url"] = "file:///etc/passwd";
         },
         EXIT_METADATA_REFUSED, "gives no web address", nullptr},
        {"another record under the serial accepted",
         [&](Json::Value& rules, Json::Value& records) {
             Json::Value& raised = records["products"]["10000301"][0];
             raised["settings"] = raised["settings"].asString() + ";ADD_CMD_ARGS=/evil";
             rules[kHotFolderPackage + ".sig"] = body(
                 vendor.Envelope(release.Served(kHotFolderPackage), FieldsFor("package", "10000301", raised, genuine)));
         },
         EXIT_DIGEST, "serial of the one accepted before", nullptr},
    };
    ASSERT_EQ(licence["config_url"].asString(), release.base + "/eula/2025.1/EULA_en.txt");
    ASSERT_TRUE(hotFolder["config_url"].isString());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const wxString& path : {GetUserDataFolder() + "/ProductMaster.xml",
                                     GetUserDataFolder() + "/ProductMaster.xml.sig", MetadataTrustFilePath()})
            ::unlink(path.utf8_str());
        ASSERT_TRUE(SetUpdatePreferences("acceptedEulaVersion", wxString()));
        ASSERT_TRUE(release.Publish(vendor, 5));
        std::string out, err;
        // The vendor's release accepted first: its records' serials and the licence's are kept.
        ASSERT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << out << err;

        Json::Value rules = release.rules, records = release.records;
        c.attack(rules, records);
        rules["/nurv/records.json"] = body(JsonLine(records));
        const std::string catalogue = release.Served("/ProductMaster.xml");
        rules["/ProductMaster.xml"] = body(catalogue);
        rules["/ProductMaster.xml.sig"] = body(vendor.Envelope(catalogue, release.CatalogueFields(5, 3600)));
        ASSERT_TRUE(service->SetRules(rules));
        const size_t fetchedBefore = service->Requests(kHotFolderPackage).size();
        EXPECT_EQ(Run({"install", "HFT", "--accept-licence", "--json"}, &out, &err), c.code) << out << err;
        const std::string logText = ManagerLogText();
        EXPECT_TRUE(Contains(out + err + logText, c.cause)) << out << err;
        if (c.refusal) {
            // The refused definition's cause is told, not only logged, as the window tells it.
            const Json::Value document = ParseJson(out);
            const Json::Value& result = document["results"][0];
            EXPECT_EQ(result["refusal"], c.refusal) << out;
            EXPECT_EQ(result["class"], "digest") << out;
            EXPECT_TRUE(Contains(result["message"].asString(), "The package definition (config.xml) was refused"))
                << out;
            EXPECT_TRUE(Contains(result["message"].asString(), c.cause)) << out;
        }

        // Nothing of it was acted on.
        EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
        EXPECT_FALSE(Contains(logText, "OLD-DEFINITION-OF-2025")) << "the old definition's command ran";
        EXPECT_FALSE(Contains(logText, "/evil")) << "the other record's arguments reached the installer";
        if (c.code == EXIT_METADATA_REFUSED) {
            EXPECT_TRUE(GetUpdatePreference("acceptedEulaVersion").empty()) << "no acceptance of a refused text";
            EXPECT_TRUE(Contains(err, "version 2025.1")) << err;
            EXPECT_EQ(service->Requests(kHotFolderPackage).size(), fetchedBefore) << "nothing downloaded";
            EXPECT_FALSE(wxFileExists(GetEulaNewFolder() + "/2025.1/" + GetEulaFileName())) << "a refused text is kept";
            // A check says so too, rather than asking for --accept-licence.
            EXPECT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << out << err;
            EXPECT_TRUE(Contains(err, "(version 2025.1) cannot be accepted")) << err;
            EXPECT_FALSE(Contains(err, "need --accept-licence")) << err;
        }
        ASSERT_TRUE(service->SetRules(release.rules));
    }
}

TEST_F(VyxCommandTest, AFailedInstallerAndARestartHaveTheirOwnExitCodes)
{
    std::string out, err;
    // The print driver asks for a restart: a success (exit code 0) that says so, or exit
    // code 7 when asked for.
    ASSERT_EQ(Run({"install", "PDR", "--accept-licence", "--json", "--restart-exit-code"}, &out, &err),
              EXIT_RESTART_REQUIRED)
        << out << err;
    Json::Value result = ParseJson(out);
    EXPECT_EQ(result["restartRequired"], true) << out;
    EXPECT_EQ(result["restartLevel"], "forced") << "as its definition asks: " << out;
    EXPECT_EQ(result["results"][0]["status"], "done") << out;
    EXPECT_EQ(RegText(kPrintDriverKey, "version"), "2.0");

    // Restarted (the markers gone), then its installer fails.
    ASSERT_TRUE(WriteTextFile(Root() + "/demo-fail-PrintDriver", "1"));
    platform::RegKey machine(kPrintDriverKey);
    ASSERT_TRUE(machine.DeleteSelf());
    platform::RegKey runOnce(GetHKCURegistryPath(kRunOnceSubkey));
    ASSERT_TRUE(runOnce.HasValue(wxS("VUNTReboot"))) << "the restart the driver asked for";
    ASSERT_TRUE(runOnce.DeleteValue(wxS("VUNTReboot")));
    if (!GetInstallTimeFilePath().empty())
        wxRemoveFile(GetInstallTimeFilePath());
    ASSERT_EQ(Run({"show", "PDR", "--json"}, &out, &err), EXIT_DONE) << err;
    ASSERT_EQ(ParseJson(out)["restartPending"], false) << out;
    EXPECT_EQ(Run({"install", "PDR", "--json"}, &out, &err), EXIT_INSTALLER_FAILED) << out << err;
    result = ParseJson(out);
    EXPECT_EQ(result["results"][0]["status"], "failed") << out;
    EXPECT_EQ(result["results"][0]["class"], "installer-failed") << out;
}

TEST_F(VyxCommandTest, APendingRestartIsToldAndBlocksTheNextInstallation)
{
    std::string out, err;
    ASSERT_EQ(Run({"install", "PDR", "--accept-licence", "--quiet"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_TRUE(Contains(out, "restart your computer")) << "said even with --quiet: " << out;
    ASSERT_EQ(Run({"show", "PDR"}, &out, &err), EXIT_DONE) << err;
    EXPECT_TRUE(Contains(out, "Restart pending:  yes")) << out;
    EXPECT_EQ(Run({"install", "HFT"}, &out, &err), EXIT_RESTART_REQUIRED);
    EXPECT_TRUE(Contains(err, "restart the computer first")) << err;
    EXPECT_TRUE(service->Requests(kHotFolderPackage).empty());
}

// The restart an installation forces is recorded by the engine itself, also on a machine whose
// user RunOnce key (where the installer leaves its own sign) is missing.
TEST_F(VyxCommandTest, AForcedRestartIsRecordedAsPendingAndTheNextInstallationWaitsForIt)
{
    platform::RegKey runOnce(GetHKCURegistryPath(kRunOnceSubkey));
    ASSERT_TRUE(runOnce.DeleteSelf());
    std::string out, err;
    ASSERT_EQ(Run({"install", "PDR", "--accept-licence", "--json"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_EQ(ParseJson(out)["restartLevel"], "forced") << out;
    ASSERT_FALSE(runOnce.Exists());

    ASSERT_EQ(Run({"list", "--json"}, &out, &err), EXIT_DONE) << err;
    EXPECT_EQ(ParseJson(out)["restartPending"], true) << out;
    EXPECT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_RESTART_REQUIRED) << out << err;
    EXPECT_TRUE(Contains(err, "restart the computer first")) << err;
    EXPECT_TRUE(service->Requests(kHotFolderPackage).empty());
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
}

// ---- one manager at a time ---------------------------------------------------------------------

TEST_F(VyxCommandTest, WhileTheTrayProgramRunsNothingIsCheckedOrInstalled)
{
    std::string out, err;
    {
        // The lock the tray program holds while it runs.
        platform::InstanceLock tray;
        ASSERT_EQ(tray.Take(GetSingleInstanceLockFolder(), kSingleInstanceLockName),
                  platform::InstanceLock::Result::Taken);
        for (const std::vector<std::string>& command :
             std::vector<std::vector<std::string>>{{"check"},
                                                   {"list"},
                                                   {"install", "HFT", "--accept-licence"},
                                                   {"upgrade", "--all"},
                                                   {"remove", "HFT"}}) {
            EXPECT_EQ(Run(command, &out, &err), EXIT_BUSY) << command[0];
            EXPECT_TRUE(Contains(err, "Zarnu Software Manager is already running")) << err;
        }
        EXPECT_EQ(Run({"check", "--json"}, &out, &err), EXIT_BUSY);
        EXPECT_EQ(ParseJson(err)["error"]["class"], "busy") << err;
        EXPECT_TRUE(service->Requests("/ProductMaster.xml").empty()) << "no second check";
        EXPECT_TRUE(service->Requests(kHotFolderPackage).empty());
    }
    // Once it has ended the command runs; its table is then read even while a manager runs.
    ASSERT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << err;
    platform::InstanceLock tray;
    ASSERT_EQ(tray.Take(GetSingleInstanceLockFolder(), kSingleInstanceLockName), platform::InstanceLock::Result::Taken);
    EXPECT_EQ(Run({"list"}, &out, &err), EXIT_DONE) << err;
    EXPECT_EQ(Run({"show", "HFT"}, &out, &err), EXIT_DONE) << err;
}

TEST_F(VyxCommandTest, CtrlCInADownloadKeepsThePartialFileInstallsNothingAndTheNextRunResumes)
{
    Throttle(kHotFolderPackage, 100);  // about 24 s for the 2356 bytes
    VyxRun run(program + "/vyx", {"install", "HFT", "--accept-licence"});
    ASSERT_TRUE(run.Started());
    // Once the transfer is under way (the service is sending the file).
    ASSERT_TRUE(zarnu::test::WaitUntil(
        [&] {
            run.ReadSome(20);
            const std::vector<ServiceRequest> requests = service->Requests(kHotFolderPackage);
            return !requests.empty() && !requests.front().finished && !FindPackageFile().empty();
        },
        kRunLimitMs))
        << run.out << run.err;
    // While it downloads, the manager's lock is held: a tray program starting now would not run.
    platform::InstanceLock tray;
    EXPECT_EQ(tray.Take(GetSingleInstanceLockFolder(), kSingleInstanceLockName),
              platform::InstanceLock::Result::HeldByAnother);

    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(30000), EXIT_CANCELLED) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "partial")) << run.err;
    const wxString partial = FindPackageFile();
    ASSERT_FALSE(partial.empty()) << "the partial file is kept";
    const wxULongLong kept = wxFileName::GetSize(partial);
    EXPECT_LT(kept, 2356u);
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
    EXPECT_FALSE(wxFileName::DirExists(packageBase + "/resources/HotFolderTool"));

    // The next run goes on from the partial file.
    ClearRulesButAnswerReports();
    std::string out, err;
    ASSERT_EQ(Run({"install", "HFT"}, &out, &err), EXIT_DONE) << out << err;
    const std::vector<ServiceRequest> requests = service->Requests(kHotFolderPackage);
    ASSERT_GE(requests.size(), 2u);
    if (kept > 0) {
        EXPECT_FALSE(requests.back().range.empty()) << "resumed with a range";
    }
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
}

// A catalogue that a guard refuses is not a network failure: its own exit code and the
// window's words for it.
TEST_F(VyxCommandTest, ACatalogueRefusedByAGuardHasItsOwnExitCodeAndSaysWhy)
{
    Json::Value refused(Json::objectValue);
    refused["body"] = "<!DOCTYPE ProductMaster [<!ENTITY a \"b\">]><ProductMaster/>";
    ASSERT_TRUE(service->SetRule("/ProductMaster.xml", refused));
    std::string out, err;
    EXPECT_EQ(Run({"check"}, &out, &err), EXIT_REFUSED) << out << err;
    EXPECT_TRUE(Contains(err, "The update check failed. The product catalogue from the server was refused (")) << err;
    EXPECT_FALSE(Contains(err, "could not be reached")) << err;
    EXPECT_EQ(Run({"check", "--json"}, &out, &err), EXIT_REFUSED);
    EXPECT_EQ(ParseJson(err)["error"]["class"], "refused") << err;
}

// Answers of the release service that came whole but cannot be read are no network fault:
// their own cause and exit code, in words and in JSON.
TEST_F(VyxCommandTest, AnswersOfTheReleaseServiceThatCannotBeReadHaveTheirOwnCauseAndExitCode)
{
    const struct {
        const char* name;
        const char* path;
        const char* body;
    } cases[] = {
        {"records that are not JSON", "/nurv/records.json", "<html>maintenance</html>"},
        {"records cut inside a value", "/nurv/records.json", "{\"products\": {\"10000872\": [{\"urls\": [\"http"},
        {"a catalogue that is not well-formed XML", "/ProductMaster.xml",
         "<ProductMaster><Product id=\"1\"></ProductMaster>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRulesButAnswerReports();
        Json::Value rule(Json::objectValue);
        rule["body"] = c.body;
        ASSERT_TRUE(service->SetRule(c.path, rule));
        std::string out, err;
        EXPECT_EQ(Run({"check"}, &out, &err), EXIT_BAD_ANSWER) << out << err;
        EXPECT_TRUE(Contains(err, "The release service's answer could not be read")) << err;
        EXPECT_FALSE(Contains(err, "could not be reached")) << err;
        EXPECT_FALSE(Contains(err, "network")) << err;
        EXPECT_EQ(Run({"check", "--json"}, &out, &err), EXIT_BAD_ANSWER);
        EXPECT_EQ(ParseJson(err)["error"]["class"], "bad-answer") << err;
    }
}

// The platform root as vyx is given it: its bytes, never a lossy reading of them (a name
// that is not UTF-8 once read as empty, and the tree went under "/"); a relative one is the
// caller's folder; a line break in it starts no line of its own; one that cannot be written
// is a disk fault naming it.
TEST_F(VyxCommandTest, PlatformRootsThatCannotBeUsedAreRefusedAndNothingIsMadeOutsideThem)
{
    const wxString parent = Root() + "/roots";
    ASSERT_TRUE(platform::MakeFolders(parent));
    const std::string parentBytes(parent.utf8_str());
    const std::string notUtf8 = parentBytes + "/root-\xff\xfe";
    ASSERT_EQ(::mkdir(notUtf8.c_str(), 0755), 0);
    zarnu::test::ScratchMount readOnly(zarnu::test::ScratchMount::Kind::Tmpfs, parent + "/read-only", 64 * 1024);
    ASSERT_TRUE(readOnly.IsMounted()) << readOnly.Why();
    ASSERT_TRUE(readOnly.MakeReadOnly());
    const struct {
        const char* name;
        std::string root;
        int code;
        const char* says;
    } cases[] = {
        {"not UTF-8", notUtf8, EXIT_USAGE, "root-\\xff\\xfe\", whose name is not UTF-8"},
        {"missing, with a line break", parentBytes + "/a\nvyx: forged", EXIT_USAGE, "a\\x0avyx: forged"},
        {"read-only", parentBytes + "/read-only", EXIT_DISK_FULL, "/roots/read-only\", which cannot be written"},
        {"read-only, named relative", "read-only", EXIT_DISK_FULL, "/roots/read-only\", which cannot be written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* command : {"list", "check"}) {
            // A relative root is taken from the caller's folder, here the roots' parent.
            const std::string cwd = std::string(wxGetCwd().utf8_str());
            ASSERT_TRUE(wxSetWorkingDirectory(parent));
            VyxRun run(program + "/vyx", {command}, false, {"ZARNU_PLATFORM_ROOT=" + c.root});
            ASSERT_TRUE(wxSetWorkingDirectory(wxString::FromUTF8(cwd)));
            ASSERT_TRUE(run.Started());
            EXPECT_EQ(run.Wait(), c.code) << run.err;
            EXPECT_TRUE(Contains(run.err, c.says)) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
            EXPECT_TRUE(run.out.empty()) << run.out;
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(notUtf8)) << "nothing made in the folder named";
    EXPECT_FALSE(wxFileName::DirExists(program + "/roots")) << "nothing beside the program";
    EXPECT_FALSE(wxFileName::DirExists("/c")) << "nothing under the file system's root";

    // A relative root that can be used is the caller's folder, also after vyx changes its own.
    const wxString relativeBase = Root();
    const std::string cwd = std::string(wxGetCwd().utf8_str());
    ASSERT_TRUE(wxSetWorkingDirectory(relativeBase + "/.."));
    const std::string relative = std::string(wxFileName(Root()).GetFullName().utf8_str());
    VyxRun run(program + "/vyx", {"check"}, false, {"ZARNU_PLATFORM_ROOT=" + relative});
    ASSERT_TRUE(wxSetWorkingDirectory(wxString::FromUTF8(cwd)));
    EXPECT_EQ(run.Wait(), EXIT_DONE) << run.err;
    EXPECT_TRUE(Contains(run.out, "HFT")) << run.out;
    EXPECT_FALSE(wxFileName::DirExists(program + "/" + wxString::FromUTF8(relative))) << "nothing beside the program";
}

// Ctrl+C typed on a terminal reaches curl with vyx: either way it is a stop with the part
// kept, told as such, never as a lost connection (curl's end by the signal, "Error #130").
TEST_F(VyxCommandTest, CtrlCOnATerminalThatReachesCurlIsAStopWithThePartKept)
{
    Throttle(kHotFolderPackage, 200);
    VyxRun run(program + "/vyx", {"install", "HFT", "--accept-licence"}, true);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(zarnu::test::WaitUntil(
        [&] {
            run.ReadSome(20);
            const wxString file = FindPackageFile();
            const wxULongLong size = file.empty() ? wxULongLong(0) : wxFileName::GetSize(file);
            return size != wxInvalidSize && size >= 400;
        },
        kRunLimitMs))
        << run.out;
    run.SignalGroup(SIGINT);
    EXPECT_EQ(run.Wait(30000), EXIT_CANCELLED) << run.out;
    EXPECT_TRUE(Contains(run.out, "The download was stopped; the partial file is kept.")) << run.out;
    EXPECT_FALSE(Contains(run.out, "Network connection was lost")) << run.out;
    EXPECT_FALSE(Contains(run.out, "#130")) << run.out;
    const wxString partial = FindPackageFile();
    ASSERT_FALSE(partial.empty());
    EXPECT_GE(wxFileName::GetSize(partial), 400u);
}

// A disk that takes no more files, at each folder vyx writes to: the disk's exit code, with
// the folder named (and for a package the space it still needs), never "failed" or a
// network fault; nothing is installed.
TEST_F(VyxCommandTest, AFullOrReadOnlyDiskAtEachFolderIsTheDisksExitCodeNamingTheFolder)
{
    const wxString registry = Root() + "/registry";
    const struct {
        const char* name;
        wxString folder;
        bool readOnly;
        const char* says;
    } cases[] = {
        {"the packages' disk full", packageBase, false, "more free space is needed"},
        {"the packages' disk read-only", packageBase, true, ""},
        {"the registry's disk full", registry, false, "its disk is full"},
        {"the registry's disk read-only", registry, true, "its disk is read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What the folder holds goes onto the small disk mounted over it.
        namespace fs = std::filesystem;
        const fs::path folder(std::string(c.folder.utf8_str()));
        const fs::path keep = folder.parent_path() / ("kept-" + folder.filename().string());
        fs::remove_all(keep);
        fs::copy(folder, keep, fs::copy_options::recursive);
        zarnu::test::ScratchMount disk(zarnu::test::ScratchMount::Kind::Tmpfs, c.folder, 256 * 1024);
        ASSERT_TRUE(disk.IsMounted()) << disk.Why();
        fs::copy(keep, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        if (c.readOnly) {
            ASSERT_TRUE(disk.MakeReadOnly());
        } else {
            const int fd = ::open((c.folder + "/filler").utf8_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            const std::string block(4096, 'x');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            ::close(fd);
        }
        std::string out, err;
        EXPECT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_DISK_FULL) << out << err;
        EXPECT_TRUE(Contains(out + err, std::string(c.folder.utf8_str()))) << out << err;
        EXPECT_TRUE(Contains(out + err, c.says)) << out << err;
        EXPECT_FALSE(Contains(out + err, "could not be reached")) << out << err;
        EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
    }
}

// Ctrl+C after some bytes arrived: they stay on disk (not an empty file), the next run
// asks only for the rest, and no byte is fetched twice.
TEST_F(VyxCommandTest, CtrlCKeepsTheBytesThatArrivedAndTheNextRunFetchesOnlyTheRest)
{
    Throttle(kHotFolderPackage, 200);  // about 12 s for the 2356 bytes
    VyxRun run(program + "/vyx", {"install", "HFT", "--accept-licence"});
    ASSERT_TRUE(run.Started());
    wxULongLong arrived = 0;
    ASSERT_TRUE(zarnu::test::WaitUntil(
        [&] {
            run.ReadSome(20);
            const wxString file = FindPackageFile();
            arrived = file.empty() ? wxULongLong(0) : wxFileName::GetSize(file);
            return arrived != wxInvalidSize && arrived >= 400;
        },
        kRunLimitMs))
        << run.out << run.err;
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(30000), EXIT_CANCELLED) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "partial file is kept")) << run.err;
    const wxString partial = FindPackageFile();
    ASSERT_FALSE(partial.empty());
    const wxULongLong kept = wxFileName::GetSize(partial);
    EXPECT_GE(kept, arrived) << "what had arrived is kept";
    ASSERT_LT(kept, 2356u);

    ClearRulesButAnswerReports();
    std::string out, err;
    ASSERT_EQ(Run({"install", "HFT"}, &out, &err), EXIT_DONE) << out << err;
    const std::vector<ServiceRequest> requests = service->Requests(kHotFolderPackage);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests.back().range, "bytes=" + std::to_string(kept.GetValue()) + "-");
    EXPECT_EQ(static_cast<unsigned long long>(requests.back().bytesSent), 2356u - kept.GetValue()) << "only the rest";
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
}

TEST_F(VyxCommandTest, ProgressShowsOnATerminalAndNothingOfItOnAPipe)
{
    Throttle(kHotFolderPackage, 1000);
    {
        VyxRun terminal(program + "/vyx", {"install", "HFT", "--accept-licence"}, true);
        ASSERT_TRUE(terminal.Started());
        EXPECT_EQ(terminal.Wait(), EXIT_DONE) << terminal.out;
        EXPECT_TRUE(Contains(terminal.out, "\rHFT: ")) << terminal.out;
        EXPECT_TRUE(Contains(terminal.out, "%")) << terminal.out;
        EXPECT_TRUE(Contains(terminal.out, "left")) << terminal.out;
    }
    std::string out, err;
    SetSeparateUninstall(kHotFolderKey, wxS("Yes"));
    ASSERT_EQ(Run({"remove", "HFT"}, &out, &err), EXIT_DONE) << err;
    // Downloaded again on a pipe: words only, no meter.
    const wxString file = FindPackageFile();
    if (!file.empty())
        wxRemoveFile(file);
    ASSERT_EQ(Run({"install", "HFT"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_TRUE(Contains(out, "Installed HFT 2.0.")) << out;
    EXPECT_FALSE(Contains(out + err, "\r")) << out << err;
    EXPECT_FALSE(Contains(out + err, "%")) << out << err;
}

}  // namespace
