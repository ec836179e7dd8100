// Release-service queries: the AdditionalData text, the installed-products list, the
// per-product update record and the catalogue module's record, against the built
// stand-in "NurvInterface.dll" and its journal of calls.
#include <gtest/gtest.h>

#include <functional>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <wx/filename.h>

#include "ConfigData.h"
#include "Logger.h"
#include "ModelTestHelpers.h"
#include "NurvInterface.h"
#include "Product.h"
#include "NurvStandIn.h"
#include "TestPaths.h"
#include "StagedProgram.h"
#include "TestRoot.h"
#include "WEJDataReporter.h"
#include "WEJUpdateCheckUtility.h"
#include "ZarnuServersScanner.h"
#include "platform/FileVersion.h"
#include "platform/Journal.h"
#include "platform/Registry.h"
#include "platform/Root.h"

using modeltest::SetRegText;
using zarnu::test::NurvCalls;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::StageDir;
using zarnu::test::ToJsonText;
using zarnu::test::ToolDir;
using zarnu::test::WriteNurvRecords;
using zarnu::test::WriteTextFile;

namespace {

const wxString kPackages = "HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package";
const wxString kPackages32 = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\JIV\\Package";

std::string LogText()
{
    return ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

Json::Value Record(const char* version, const char* settings = "DISPLAY_NAME=Zarnu Tool;SHORT_NAME=tl")
{
    return zarnu::test::NurvRecord(
        version, "Zarnu Tool Record",
        " INFO_HEADING = Heading |INFO_HIGHLIGHT = a=b |INFO_SHORT_DESC=first|INFO_SHORT_DESC=second|"
        "no equals|INFO_HEADING_LINK=http://h|INFO_HIGHLIGHT_LINK=http://l1|INFO_SHORT_DESC_LINK=http://s1|"
        "info_heading=lower",
        settings, "http://127.0.0.1:1/pkg/config.xml",
        {"http://127.0.0.1:1/pkg/tool-5.1.zip", "http://127.0.0.1:1/pkg/mirror.zip"});
}

// The store values that every query reads.
void FillStore(const wxString& codebase = wxString())
{
    DataReporter::SetStaticData("instanceId", "0123456789abcdef0123456789abcdef");
    DataReporter::SetStaticData("osVersion", "10.0");
    DataReporter::SetStaticData("osType", "win64");
    DataReporter::SetStaticData("osLocale", "en_US");
    DataReporter::SetStaticData("workstation", "1");
    DataReporter::SetStaticData("zarnuCodebase", codebase);
}

class NurvQueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zarnu::test::UseStagedToolLibraries();
        SetRUZSharedServicesPathForTesting(StageDir() + "/RUZSharedServices.dll");
        FillStore();
    }
};

}  // namespace

// Builds the AdditionalData text from the store and the mode flag alone, with no package keys
// written, so installed_products stays empty and clean_install is 1 in every case.
TEST_F(NurvQueriesTest, AdditionalDataFieldsInTheirFixedOrder)
{
    // One row per store setup: the codebase and the three preference texts go into the store, and
    // automatic is passed to BuildAdditionalData.
    struct Case {
        const char* name;
        const char* codebase;
        const char* startAtLogin;
        const char* notifyAll;
        const char* usage;
        bool automatic;
        const char* expected;
    };
    // The expected texts show the fixed field order. codebase= appears only when the store
    // codebase is non-empty, right after os_lang. check_mode follows the automatic flag. vyx_pref
    // lists StartAtLogin, NotifyAll and Analytics in that order, and only for the exact text
    // "true": the last row's "True", "TRUE" and "yes" add nothing.
    const Case cases[] = {
        {"nothing chosen, no server", "", "false", "false", "false", false,
         "vyx_version=7.2.0.13|uid=0123456789abcdef0123456789abcdef|os_version=10.0|os_type=win64|os_lang=en_US"
         "|workstation=1|check_mode=manual|vyx_pref=|installed_products=|clean_install=1|arch="},
        {"only usage information", "", "", "", "true", true,
         "vyx_version=7.2.0.13|uid=0123456789abcdef0123456789abcdef|os_version=10.0|os_type=win64|os_lang=en_US"
         "|workstation=1|check_mode=auto|vyx_pref=Analytics|installed_products=|clean_install=1|arch="},
        {"login and notifications on a server", "11.0", "true", "true", "false", true,
         "vyx_version=7.2.0.13|uid=0123456789abcdef0123456789abcdef|os_version=10.0|os_type=win64|os_lang=en_US"
         "|codebase=11.0|workstation=1|check_mode=auto|vyx_pref=StartAtLogin,NotifyAll|installed_products="
         "|clean_install=1|arch="},
        {"all three", "9.0", "true", "true", "true", false,
         "vyx_version=7.2.0.13|uid=0123456789abcdef0123456789abcdef|os_version=10.0|os_type=win64|os_lang=en_US"
         "|codebase=9.0|workstation=1|check_mode=manual|vyx_pref=StartAtLogin,NotifyAll,Analytics"
         "|installed_products=|clean_install=1|arch="},
        {"exact texts only", "", "True", "TRUE", "yes", false,
         "vyx_version=7.2.0.13|uid=0123456789abcdef0123456789abcdef|os_version=10.0|os_type=win64|os_lang=en_US"
         "|workstation=1|check_mode=manual|vyx_pref=|installed_products=|clean_install=1|arch="},
    };
    // Every row sets all four keys, so no value left by the row before changes the result.
    for (const Case& c : cases) {
        DataReporter::SetStaticData("zarnuCodebase", c.codebase);
        DataReporter::SetStaticData("startAtLogin", c.startAtLogin);
        DataReporter::SetStaticData("showAllNotifications", c.notifyAll);
        DataReporter::SetStaticData("sendUsageInformation", c.usage);
        EXPECT_EQ(BuildAdditionalData(c.automatic), c.expected) << c.name;
    }
}

// The keys are set to empty rather than removed. Each field stays in the text with nothing after
// its "=".
TEST_F(NurvQueriesTest, StoreValuesNeverSetLeaveTheirFieldsEmpty)
{
    // zarnuCodebase is left empty by FillStore, so no codebase= field appears here either.
    for (const char* key : {"instanceId", "osVersion", "osType", "osLocale", "workstation"})
        DataReporter::SetStaticData(key, "");
    EXPECT_EQ(BuildAdditionalData(false),
              "vyx_version=7.2.0.13|uid=|os_version=|os_type=|os_lang=|workstation=|check_mode=manual|vyx_pref="
              "|installed_products=|clean_install=1|arch=");
}

// Package keys are written into both registry views, plus suite and vendor keys. The same list
// then shows up inside the AdditionalData text.
TEST_F(NurvQueriesTest, InstalledProductsFromBothViewsInOrder)
{
    // A package key counts only with both short_name and version, as the two keys named below show
    // by being left out.
    SetRegText(kPackages + "\\Zarnu ABC Package", "short_name", "ABC");
    SetRegText(kPackages + "\\Zarnu ABC Package", "version", "1.2");
    SetRegText(kPackages + "\\Zarnu ABC Package", "sp_version", "3");
    SetRegText(kPackages + "\\No Short Name", "version", "9.9");
    SetRegText(kPackages + "\\No Version", "short_name", "NV");
    SetRegText(kPackages32 + "\\Old Tool", "short_name", "OldTool");
    SetRegText(kPackages32 + "\\Old Tool", "version", "4.0");
    // The suite keys count only with the older layout's key.
    SetRegText("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Zarnu Apps\\Zarnu Tessaline", "version", "8.0");
    // Names are lowercased, and the 32-bit view's entries come first. sp_version adds an
    // "sp_<name>" entry after the package's own entry.
    EXPECT_EQ(GetInstalledProductsList(), "oldtool:4.0,abc:1.2,sp_abc:3");

    // Once this key exists, the Tessaline suite key above also counts; it is listed as ruz:8.0 in
    // the next expectation.
    SetRegText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\Velkorin5", "PackageVersion", "62");
    SetRegText("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Zarnu Apps\\Zarnu Keswar", "version", "2.1");
    // This package has only sp_version. It still yields sp_ozu, though it gives no plain entry.
    SetRegText(kPackages + "\\Zarnu Ozuvane Package", "sp_version", "5");
    EXPECT_EQ(GetInstalledProductsList(), "ozu:62,ruz:8.0,kesw:2.1,sp_ozu:5,oldtool:4.0,abc:1.2,sp_abc:3");

    // A package registered in both views is listed twice.
    SetRegText(kPackages32 + "\\Zarnu ABC Package", "short_name", "ABC");
    SetRegText(kPackages32 + "\\Zarnu ABC Package", "version", "1.1");
    // With the duplicate, the 32-bit abc:1.1 comes before the native abc:1.2. A non-empty list
    // turns clean_install to 0.
    const wxString data = BuildAdditionalData(false);
    EXPECT_TRUE(data.Contains("|installed_products=ozu:62,ruz:8.0,kesw:2.1,sp_ozu:5,oldtool:4.0,abc:1.1,abc:1.2,"
                              "sp_abc:3|clean_install=0|arch="))
        << data;
}

// The text is asked for once per query and kept between calls: every change to what it says,
// made between two calls, is in the next one; each mode keeps its own text.
TEST_F(NurvQueriesTest, AdditionalDataFollowsEveryChangeBetweenCalls)
{
    // change runs between two sets of queries. expectedPiece is a fragment, delimiters included,
    // that both modes' texts must then contain.
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* expectedPiece;
    };
    // The rows run in order and build on each other. "set back" restores the locale changed just
    // before it, and "updated" and "removed" act on the package that "installed" wrote.
    const Case cases[] = {
        {"store value", [] { DataReporter::SetStaticData("osLocale", "de_DE"); }, "|os_lang=de_DE|"},
        {"store value set back", [] { DataReporter::SetStaticData("osLocale", "en_US"); }, "|os_lang=en_US|"},
        {"preference in the store", [] { DataReporter::SetStaticData("startAtLogin", "true"); },
         "|vyx_pref=StartAtLogin|"},
        {"package installed",
         [] {
             // Both values are needed, since a key without short_name or version is not listed.
             SetRegText(kPackages + "\\Zarnu ABC Package", "short_name", "ABC");
             SetRegText(kPackages + "\\Zarnu ABC Package", "version", "1.2");
         },
         "|installed_products=abc:1.2|clean_install=0|"},
        {"package updated", [] { SetRegText(kPackages + "\\Zarnu ABC Package", "version", "1.3"); },
         "|installed_products=abc:1.3|"},
        {"package removed", [] { platform::RegKey(kPackages + "\\Zarnu ABC Package").DeleteSelf(); },
         "|installed_products=|clean_install=1|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two calls in a row per mode must agree, so the kept text is stable while nothing
        // changes.
        for (const bool automatic : {false, true}) {
            const wxString before = BuildAdditionalData(automatic);
            EXPECT_EQ(BuildAdditionalData(automatic), before) << "unchanged: the same text";
        }
        c.change();
        const wxString manual = BuildAdditionalData(false);
        const wxString automatic = BuildAdditionalData(true);
        EXPECT_TRUE(manual.Contains(c.expectedPiece)) << manual;
        EXPECT_TRUE(automatic.Contains(c.expectedPiece)) << automatic;
        // Each mode's check_mode is checked after the change too, so a text kept for one mode is
        // never handed back for the other.
        EXPECT_TRUE(manual.Contains("|check_mode=manual|")) << manual;
        EXPECT_TRUE(automatic.Contains("|check_mode=auto|")) << automatic;
    }
}

TEST_F(NurvQueriesTest, ChosenRecordIsCopiedIntoTheProduct)
{
    Json::Value records;
    // Product 1234 gets two records. The first has a version led by "-", the second has none and
    // no settings.
    records["products"]["1234"].append(Record("-5.1.0.2"));
    records["products"]["1234"].append(Record("", ""));  // no version: never chosen
    WriteNurvRecords(records);

    // A leading "-" ranks below every plain version; with no minimum the record is chosen
    // and its version is offered without the sign.
    Product product;
    product.SetShortName("tl");
    // The result is the number of records the query returned, 2 here, even though only one can be
    // chosen. Codebase "11.0" and automatic=true go to the call, and the minimum version is empty.
    ASSERT_EQ(GetUpdateInfo(product, "1234", "11.0", true, ""), 2);
    EXPECT_EQ(product.GetAvailableVersion(), "5.1.0.2");
    EXPECT_EQ(product.GetDisplayName(), "Zarnu Tool");  // DISPLAY_NAME replaces the record's name
    EXPECT_EQ(product.GetInfoHeading(), "Heading");
    // Only the text after the first "=" of "INFO_HIGHLIGHT = a=b" is kept, trimmed, so the "="
    // inside the value survives.
    EXPECT_EQ(product.GetInfoHighlights(), wxArrayString(1, wxString("a=b")));
    const wxArrayString descriptions = product.GetInfoShortDescriptions();
    // Repeated INFO_SHORT_DESC items are collected in order, not replaced. The lowercase
    // info_heading item does not displace "Heading".
    ASSERT_EQ(descriptions.size(), 2u);
    EXPECT_EQ(descriptions[1], "second");
    EXPECT_EQ(product.GetInfoHeadingLink(), "http://h");
    EXPECT_EQ(product.GetInfoHighlightLinks(), wxArrayString(1, wxString("http://l1")));
    EXPECT_EQ(product.GetInfoShortDescriptionLinks(), wxArrayString(1, wxString("http://s1")));
    EXPECT_EQ(product.GetConfigUrl(), "http://127.0.0.1:1/pkg/config.xml");
    // The MD5 and size come from the record NurvRecord builds, not from the store's instanceId.
    EXPECT_EQ(product.GetMd5(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(product.GetSize(), "1048576");
    // Of the record's two package URLs, the first becomes the product's URL.
    EXPECT_EQ(product.GetUrl(), "http://127.0.0.1:1/pkg/tool-5.1.zip");
    EXPECT_NE(LogText().find("SetAvailableVersion= 5.1.0.2"), std::string::npos);
    EXPECT_NE(LogText().find("Result from NUQO.dll:: Status= 0, NumUpdates= 2 for Pid= 1234"), std::string::npos);

    // What the library was asked, and the records went back once.
    const auto calls = NurvCalls("RetrieveUpdateInfoForProduct");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["product"].asString(), "1234");
    EXPECT_EQ(calls[0]["language"].asString(), "en");
    EXPECT_EQ(calls[0]["codebase"].asString(), "11.0");
    // https and TLS 1.2 are what the library is asked for, even though the record's URLs are http.
    EXPECT_EQ(calls[0]["protocol"].asString(), "https");
    EXPECT_EQ(calls[0]["tls"].asString(), "1.2");
    // The codebase travels as its own argument. It is absent from this text because the store's
    // zarnuCodebase is empty, and check_mode=auto follows automatic=true.
    EXPECT_EQ(calls[0]["additional_data"].asString(),
              "vyx_version=7.2.0.13|uid=0123456789abcdef0123456789abcdef|os_version=10.0|os_type=win64"
              "|os_lang=en_US|workstation=1|check_mode=auto|vyx_pref=|installed_products=|clean_install=1|arch=");
    const auto frees = NurvCalls("FreeUpdateInfo");
    ASSERT_EQ(frees.size(), 1u);
    // The freed block must be one the library handed out, freed with the count it reported.
    EXPECT_TRUE(frees[0]["known"].asBool());
    EXPECT_TRUE(frees[0]["count_matches"].asBool());
}

TEST_F(NurvQueriesTest, ThreeCallsWithoutPauseAndFailuresNeverLookLikeRecords)
{
    // failNext makes that many calls fail with failStatus before the product's records answer.
    // calls is how many retrieve calls the row adds to the journal.
    struct Case {
        const char* name;
        int failNext;
        int failStatus;
        int lastingStatus;  // the product's own status (0: it answers)
        int expected;
        size_t calls;
    };
    // Up to three calls are made with no pause between them. A status of 1 counts as a failure,
    // not as one record. A negative lasting status is returned unchanged after three calls.
    const Case cases[] = {
        {"answers at once", 0, 0, 0, 1, 1},
        {"answers at the second call", 1, 7, 0, 1, 2},
        {"answers at the third call", 2, 7, 0, 1, 3},
        {"three failures", 3, 7, 0, kNurvQueryFailed, 3},
        {"status 1 is no single record", 0, 0, 1, kNurvQueryFailed, 3},
        {"lasting failure", 0, 0, 9, kNurvQueryFailed, 3},
        {"negative status kept", 0, 0, -4, -4, 3},
    };
    // The journal is never cleared between rows, so the expected counts are kept as running
    // totals.
    size_t calls = 0, frees = 0;
    for (const Case& c : cases) {
        Json::Value records;
        records["fail_next"] = c.failNext;
        if (c.failStatus)
            records["fail_status"] = c.failStatus;
        if (c.lastingStatus)
            records["products"]["42"]["status"] = c.lastingStatus;
        else
            records["products"]["42"].append(Record("2.0"));
        WriteNurvRecords(records);

        Product product;
        // The placeholder shows that only a successful answer writes the product.
        product.SetAvailableVersion("untouched");
        EXPECT_EQ(GetUpdateInfo(product, "42", "", false, "0.0.0.0"), c.expected) << c.name;
        EXPECT_EQ(product.GetAvailableVersion(), c.expected == 1 ? "2.0" : "untouched") << c.name;
        calls += c.calls;
        // Only answered queries free the records, so failed rows add no free.
        frees += c.expected == 1 ? 1 : 0;
        EXPECT_EQ(NurvCalls("RetrieveUpdateInfoForProduct").size(), calls) << c.name;
        EXPECT_EQ(NurvCalls("FreeUpdateInfo").size(), frees) << c.name;
    }
    // The failing status is logged with zero updates for the product asked about.
    EXPECT_NE(LogText().find("Result from NUQO.dll:: Status= 7, NumUpdates= 0 for Pid= 42"), std::string::npos);
}

TEST_F(NurvQueriesTest, AnsweredQueriesWithoutAChosenRecordKeepTheProduct)
{
    // Both records drop every connected server while the installed version is older.
    ASSERT_TRUE(
        WriteTextFile(Root() + "/ruz/servers.json", R"({"servers":[{"type":"Zarnu Cutsheet","codebase":"9"}]})"));
    Json::Value records;
    records["products"]["77"].append(Record("3.0", "DISABLE_UPDATE={\"codebase\":10}"));
    records["products"]["77"].append(Record("3.1", "DISABLE_UPDATE={\"codebase\":10}"));
    // An empty array gives product 88 an answer with status 0 and no records.
    records["products"]["88"] = Json::Value(Json::arrayValue);
    WriteNurvRecords(records);

    Product product;
    product.SetInstalledVersion("2.0");
    // Both records are returned and counted, but neither is chosen, so the product keeps its empty
    // fields.
    EXPECT_EQ(GetUpdateInfo(product, "77", "", false, "0.0.0.0"), 2);
    EXPECT_TRUE(product.GetAvailableVersion().empty());
    EXPECT_TRUE(product.GetDisplayName().empty());

    // An installed version at the record's keeps it on offer.
    product.SetInstalledVersion("3.1");
    EXPECT_EQ(GetUpdateInfo(product, "77", "", false, "0.0.0.0"), 2);
    EXPECT_EQ(product.GetAvailableVersion(), "3.1");

    // A minimum version filters older records.
    Product newer;
    // A fresh product with no installed version and a minimum of "3.1" gets neither record.
    EXPECT_EQ(GetUpdateInfo(newer, "77", "", false, "3.1"), 2);
    EXPECT_TRUE(newer.GetAvailableVersion().empty());

    // Status 0 and no record: 0, which callers count as a failure.
    EXPECT_EQ(GetUpdateInfo(product, "88", "", false, "0.0.0.0"), 0);
    // Four answered queries, each freed once, including the one for product 88 with no records.
    EXPECT_EQ(NurvCalls("FreeUpdateInfo").size(), 4u);
}

TEST_F(NurvQueriesTest, MissingLibraryGivesMinusOneWithoutALogLine)
{
    // The path is pointed at a file that does not exist, so the library cannot be loaded.
    SetNurvInterfacePathForTesting(Root() + "/nowhere/NurvInterface.dll");
    Json::Value records;
    records["products"]["1"].append(Record("1.0"));
    WriteNurvRecords(records);
    Product product;
    // Both query functions return kNurvLibraryMissing without asking anything. The checks below
    // show that neither writes its result log line.
    EXPECT_EQ(GetUpdateInfo(product, "1", "", false, "0.0.0.0"), kNurvLibraryMissing);
    EXPECT_TRUE(product.GetAvailableVersion().empty());
    ProductMasterRecord master;
    EXPECT_EQ(RetrieveProductMasterRecord("", "vyx_version=7.2.0.13", master), kNurvLibraryMissing);
    EXPECT_EQ(LogText().find("Result from NUQO.dll"), std::string::npos);
    EXPECT_EQ(LogText().find("ProductMaster request from NURV"), std::string::npos);
    EXPECT_TRUE(NurvCalls("RetrieveUpdateInfoForProduct").empty());
}

TEST_F(NurvQueriesTest, LibraryWithoutFreeIsNotAsked)
{
    // This library build lacks the FreeUpdateInfo export. Records it handed out could not be given
    // back, so it is treated as missing and never asked.
    SetNurvInterfacePathForTesting(StageDir() + "/nurv-variants/without-FreeUpdateInfo/NurvInterface.dll");
    Json::Value records;
    records["products"]["1"].append(Record("1.0"));
    WriteNurvRecords(records);
    Product product;
    EXPECT_EQ(GetUpdateInfo(product, "1", "", false, "0.0.0.0"), kNurvLibraryMissing);
    EXPECT_TRUE(NurvCalls("RetrieveUpdateInfoForProduct").empty());
    EXPECT_EQ(LogText().find("Result from NUQO.dll"), std::string::npos);
}

TEST_F(NurvQueriesTest, CatalogueModuleRecord)
{
    Json::Value records;
    // The settings text is copied to the master record whole, without being split.
    Json::Value module = Record("1.0", "EULA_NEW_VERSION=2025.1;EULA_PRODUCT_ID=555;QIV_INSTALL=1");
    module["urls"][0] = "http://127.0.0.1:1/ProductMaster.xml";
    // The catalogue module is looked up under product id 10000872.
    records["products"]["10000872"].append(module);
    WriteNurvRecords(records);

    const wxString additional = BuildAdditionalData(true);
    ProductMasterRecord master;
    // The given codebase and the AdditionalData text reach the library unchanged, as the journal
    // checks below confirm.
    ASSERT_EQ(RetrieveProductMasterRecord("9.0", additional, master), 1);
    EXPECT_EQ(master.url, "http://127.0.0.1:1/ProductMaster.xml");
    EXPECT_EQ(master.settings, "EULA_NEW_VERSION=2025.1;EULA_PRODUCT_ID=555;QIV_INSTALL=1");
    auto calls = NurvCalls("RetrieveUpdateInfoForProduct");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["product"].asString(), "10000872");
    EXPECT_EQ(calls[0]["codebase"].asString(), "9.0");
    EXPECT_EQ(calls[0]["additional_data"].asString(), std::string(additional.utf8_str()));
    EXPECT_NE(LogText().find("ProductMaster request from NURV:: Status= 0 , NumModules= 1"), std::string::npos);

    // A record without URLs is still chosen; its URL stays empty.
    records["products"]["10000872"][0]["urls"] = Json::Value(Json::arrayValue);
    WriteNurvRecords(records);
    ASSERT_EQ(RetrieveProductMasterRecord("", additional, master), 1);
    EXPECT_TRUE(master.url.empty());
    EXPECT_FALSE(master.settings.empty());

    // No record to choose.
    records["products"]["10000872"] = Json::Value(Json::arrayValue);
    WriteNurvRecords(records);
    EXPECT_EQ(RetrieveProductMasterRecord("", additional, master), -1);
    EXPECT_TRUE(master.settings.empty());

    // A failing service after three calls: a failure, never an empty catalogue.
    records["products"]["10000872"] = Json::Value(Json::objectValue);
    records["products"]["10000872"]["status"] = 3;
    WriteNurvRecords(records);
    EXPECT_EQ(RetrieveProductMasterRecord("", additional, master), kNurvQueryFailed);
    EXPECT_EQ(NurvCalls("RetrieveUpdateInfoForProduct").size(), 6u);
    EXPECT_EQ(NurvCalls("FreeUpdateInfo").size(), 3u);
}

TEST_F(NurvQueriesTest, CompleteProductInfoFillsTheDerivedFields)
{
    // A localized name becomes the name, and the display name fills the empty module standard
    // name.
    Product named;
    // The package file name is the URL's last path segment.
    named.SetUrl("http://127.0.0.1:1/path/to/tool-5.1.zip");
    named.SetDisplayName("Display");
    named.SetModuleLocalizedName("Localized");
    named.CompleteProductInfo("");
    EXPECT_EQ(named.GetPackageFileName(), "tool-5.1.zip");
    EXPECT_EQ(named.GetName(), "Localized");
    EXPECT_EQ(named.GetModuleStandardName(), "Display");

    Product plain;
    // With no "/" in the URL, the whole text is the file name.
    plain.SetUrl("tool.zip");
    plain.SetDisplayName("Display");
    plain.SetModuleStandardName("Standard");
    plain.CompleteProductInfo("");
    EXPECT_EQ(plain.GetPackageFileName(), "tool.zip");
    EXPECT_EQ(plain.GetName(), "Display");
    EXPECT_EQ(plain.GetModuleStandardName(), "Standard");
    // Each CompleteProductInfo call draws a larger package id than the call before.
    EXPECT_GT(plain.GetPackageId(), named.GetPackageId());  // every call draws a new id
    EXPECT_GT(named.GetPackageId(), 6081);

    // With a name already set, the name is kept and the module standard name is not filled from
    // the display name. An empty codebase leaves the installed version empty.
    Product preset;
    preset.SetName("Kept");
    preset.SetDisplayName("Display");
    preset.CompleteProductInfo("");
    EXPECT_EQ(preset.GetName(), "Kept");
    EXPECT_TRUE(preset.GetModuleStandardName().empty());
    EXPECT_TRUE(preset.GetInstalledVersion().empty());
}

TEST_F(NurvQueriesTest, CompleteProductInfoAsksThePrintServerForJdf)
{
    // The server's program path is read from this value, and the component is looked for under it.
    SetRegText("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\SERVER", "ProgramPath", "C:\\Zarnu");
    const wxString component = platform::NativePath("C:\\Zarnu\\Server\\system32\\zarnumorvex.exe");
    // The file holds "MZ" followed by a version resource for 3.2.1.7. The product's installed
    // version is read from that resource.
    ASSERT_TRUE(WriteTextFile(component, "MZ" + platform::MakeVersionResource(3, 2, 1, 7)));

    Product jdf;
    jdf.SetShortName("JDF");
    // Only the exact uppercase short name "JDF" reads the component's version.
    jdf.CompleteProductInfo("11.0");
    EXPECT_EQ(jdf.GetInstalledVersion(), "3.2.1.7");

    Product other;
    other.SetShortName("jdf");
    other.CompleteProductInfo("11.0");
    EXPECT_TRUE(other.GetInstalledVersion().empty());

    Product installed;
    installed.SetShortName("JDF");
    // An installed version already set is not replaced by the component's version.
    installed.SetInstalledVersion("1.0");
    installed.CompleteProductInfo("11.0");
    EXPECT_EQ(installed.GetInstalledVersion(), "1.0");
}
