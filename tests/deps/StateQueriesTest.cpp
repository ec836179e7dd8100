// The state queries of the two dependency records for each registry situation: the
// records are built on first use from the demo release service's records, and each query
// reads the registry as it is then. Every case runs in its own process, so each builds its
// records afresh.
#include "DependencyFixture.h"

#include "KOLPServiceImpl.h"
#include "Product.h"
#include "WebView2.h"

namespace deps_test {
namespace {

// ---- the connector ------------------------------------------------------------------

struct ConnectorCase {
    const char* name;
    std::function<void()> arrange;
    int state;
    bool updateRequired;
    const char* installedVersion;
};

void PrintTo(const ConnectorCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConnectorStateTest : public DependencyFixture, public ::testing::WithParamInterface<ConnectorCase> {};

TEST_P(ConnectorStateTest, ReadsTheRegistry)
{
    const ConnectorCase& c = GetParam();
    c.arrange();

    EXPECT_EQ(KOLPServiceImpl::GetInstallState(), c.state);
    const KOLPServiceImpl& record = KOLPServiceImpl::GetInstance();
    EXPECT_TRUE(record.m_infoAvailable);
    EXPECT_FALSE(record.m_serviceUnreachable);
    EXPECT_EQ(record.m_installed, c.state == DependencyState::Installed);
    EXPECT_EQ(record.m_updateRequired, c.updateRequired);
    EXPECT_EQ(record.m_installedVersion, c.installedVersion);

    // The record as the release service gave it, placed for the download.
    const Product& product = *record.m_product;
    EXPECT_EQ(product.GetShortName(), "KOLP");
    EXPECT_EQ(product.GetAvailableVersion(), "1.3.0");
    EXPECT_EQ(product.GetPackageFileName(), "ZarnuAppsCloudConnector.exe");
    EXPECT_EQ(product.GetDownloadFolder(), packageBase + "/Downloads/KOLP/1.3.0");
    EXPECT_TRUE(wxFileName::DirExists(product.GetDownloadFolder()));
    EXPECT_GT(product.GetPackageId(), 6081);
    // An update tells the installer to update: the update arguments replace the others.
    EXPECT_EQ(product.GetAddCmdArgs(), c.updateRequired ? "/update" : "/install");
    if (c.updateRequired) {
        EXPECT_EQ(record.m_updateArgs, "/update");
    }

    // A second query reads the registry again and agrees.
    EXPECT_EQ(KOLPServiceImpl::GetInstallState(), c.state);
    EXPECT_EQ(QueriedProducts(), std::vector<std::string>{kConnectorId});  // asked once per run
}

const wxString kWowVersionKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Brennholt\\ZarnuAppsCloudConnector";

INSTANTIATE_TEST_SUITE_P(
    Situations, ConnectorStateTest,
    ::testing::Values(
        ConnectorCase{"Current", [] { DependencyFixture::RegisterConnector("1.3.0"); }, DependencyState::Installed,
                      false, "1.3.0"},
        ConnectorCase{"Newer", [] { DependencyFixture::RegisterConnector("1.3.1"); }, DependencyState::Installed, false,
                      "1.3.1"},
        ConnectorCase{"Older", [] { DependencyFixture::RegisterConnector("1.2.0"); }, DependencyState::NotInstalled,
                      true, "1.2.0"},
        ConnectorCase{"Missing", [] {}, DependencyState::NotInstalled, false, ""},
        // Both test keys but no "Version": not installed, so the installation is attempted.
        ConnectorCase{"KeysWithoutVersion", [] { DependencyFixture::RegisterConnector(""); },
                      DependencyState::NotInstalled, false, ""},
        ConnectorCase{"VersionKeyWithoutValue",
                      [] {
                          DependencyFixture::RegisterConnector("");
                          SetRegText(kConnectorVersionKey, "InstallPath", "C:\\x");
                      },
                      DependencyState::NotInstalled, false, ""},
        ConnectorCase{"GuidKeyMissing", [] { DependencyFixture::RegisterConnector("1.3.0", false, true); },
                      DependencyState::NotInstalled, false, "1.3.0"},
        ConnectorCase{"ProductCodeKeyMissing", [] { DependencyFixture::RegisterConnector("1.3.0", true, false); },
                      DependencyState::NotInstalled, false, "1.3.0"},
        // Without the test keys nothing counts as installed, so there is nothing to update.
        ConnectorCase{"OlderWithoutTestKeys", [] { DependencyFixture::RegisterConnector("1.2.0", false, false); },
                      DependencyState::NotInstalled, false, "1.2.0"},
        // The version key only in the 32-bit view is found there.
        ConnectorCase{"VersionIn32BitView",
                      [] {
                          SetRegText(kWowVersionKey, "Version", "1.3.0");
                          DependencyFixture::RegisterConnector("");
                      },
                      DependencyState::Installed, false, "1.3.0"}),
    [](const ::testing::TestParamInfo<ConnectorCase>& info) { return std::string(info.param.name); });

// ---- the web-view runtime -----------------------------------------------------------

struct RuntimeCase {
    const char* name;
    std::function<void()> arrange;
    bool forced;  // the release service marks the runtime FORCE_UPDATE=1
    int state;
    bool systemRuntime;
    bool updateRequired;
};

void PrintTo(const RuntimeCase& c, std::ostream* out)
{
    *out << c.name;
}

class RuntimeStateTest : public DependencyFixture, public ::testing::WithParamInterface<RuntimeCase> {};

TEST_P(RuntimeStateTest, ReadsTheRegistry)
{
    const RuntimeCase& c = GetParam();
    c.arrange();
    if (c.forced)
        AddSetting(kRuntimeId, "FORCE_UPDATE=1");

    EXPECT_EQ(WebView2Impl::GetInstallState(), c.state);
    const WebView2Impl& record = WebView2Impl::GetInstance();
    EXPECT_EQ(record.m_systemRuntimePresent, c.systemRuntime);
    EXPECT_EQ(record.m_forcedUpdate, c.forced);
    EXPECT_TRUE(record.m_infoAvailable);
    EXPECT_EQ(record.m_updateRequired, c.updateRequired);
    const Product& product = *record.m_product;
    EXPECT_EQ(product.GetShortName(), "JIVWebView2");
    EXPECT_EQ(product.GetAvailableVersion(), "120.0.2210.91");
    EXPECT_EQ(product.GetPackageFileName(), "WebView2Runtime.exe");
    EXPECT_EQ(product.GetDownloadFolder(), packageBase + "/Downloads/JIVWebView2/120.0.2210.91");
    EXPECT_GT(product.GetPackageId(), 6081);
    // The runtime's record is fetched at first use even when Microsoft's runtime serves.
    EXPECT_EQ(QueriedProducts(), std::vector<std::string>{kRuntimeId});
    EXPECT_EQ(LogHas("Force Update WebView2"), c.forced);
}

void MicrosoftPv(const wxString& key, const wxString& version)
{
    SetRegText(key, "pv", version);
}

INSTANTIATE_TEST_SUITE_P(
    Situations, RuntimeStateTest,
    ::testing::Values(RuntimeCase{"MicrosoftInMachineRegistry",
                                  [] { MicrosoftPv(kMicrosoftMachineKey, "120.0.2210.55"); }, false,
                                  DependencyState::Installed, true, false},
                      RuntimeCase{"MicrosoftInUserRegistry", [] { MicrosoftPv(kMicrosoftUserKey, "121.0.1"); }, false,
                                  DependencyState::Installed, true, false},
                      RuntimeCase{"MicrosoftZeroVersionInBoth",
                                  [] {
                                      MicrosoftPv(kMicrosoftMachineKey, "0.0.0.0");
                                      MicrosoftPv(kMicrosoftUserKey, "0.0.0.0");
                                  },
                                  false, DependencyState::NotInstalled, false, false},
                      RuntimeCase{"MicrosoftEmptyVersionInBoth",
                                  [] {
                                      MicrosoftPv(kMicrosoftMachineKey, "");
                                      MicrosoftPv(kMicrosoftUserKey, "");
                                  },
                                  false, DependencyState::NotInstalled, false, false},
                      // A zero version in one hive does not hide a real one in the other.
                      RuntimeCase{"MicrosoftZeroInMachineRealInUser",
                                  [] {
                                      MicrosoftPv(kMicrosoftMachineKey, "0.0.0.0");
                                      MicrosoftPv(kMicrosoftUserKey, "120.0.1");
                                  },
                                  false, DependencyState::Installed, true, false},
                      RuntimeCase{"MicrosoftZeroButMakersCurrent",
                                  [] {
                                      MicrosoftPv(kMicrosoftMachineKey, "0.0.0.0");
                                      DependencyFixture::RegisterRuntime("120.0.2210.91");
                                  },
                                  false, DependencyState::Installed, false, false},
                      RuntimeCase{"MakersOlder", [] { DependencyFixture::RegisterRuntime("119.0.2151.44"); }, false,
                                  DependencyState::NotInstalled, false, true},
                      RuntimeCase{"NothingInstalled", [] {}, false, DependencyState::NotInstalled, false, false},
                      // A forced update does not let Microsoft's runtime serve: the maker's decides.
                      RuntimeCase{"ForcedWithMicrosoftOnly", [] { MicrosoftPv(kMicrosoftMachineKey, "120.0.2210.55"); },
                                  true, DependencyState::NotInstalled, true, false},
                      RuntimeCase{"ForcedWithMakersCurrent",
                                  [] {
                                      MicrosoftPv(kMicrosoftMachineKey, "120.0.2210.55");
                                      DependencyFixture::RegisterRuntime("120.0.2210.91");
                                  },
                                  true, DependencyState::Installed, true, false}),
    [](const ::testing::TestParamInfo<RuntimeCase>& info) { return std::string(info.param.name); });

// ---- the release service gives no record ---------------------------------------------

struct UnreachableCase {
    const char* name;
    Json::Value answer;  // the products' entry in the records; null: no entry at all
};

void PrintTo(const UnreachableCase& c, std::ostream* out)
{
    *out << c.name;
}

Json::Value FailingStatus()
{
    Json::Value failing(Json::objectValue);
    failing["status"] = 5;
    return failing;
}

class ServiceUnreachableTest : public DependencyFixture, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(ServiceUnreachableTest, GivesStateTwo)
{
    UseRecords([&](Json::Value& products) {
        for (const std::string& id : {kConnectorId, kRuntimeId}) {
            if (GetParam().answer.isNull())
                products.removeMember(id);
            else
                products[id] = GetParam().answer;
        }
    });
    EXPECT_EQ(KOLPServiceImpl::GetInstallState(), DependencyState::ServiceUnreachable);
    EXPECT_EQ(WebView2Impl::GetInstallState(), DependencyState::ServiceUnreachable);
    EXPECT_TRUE(KOLPServiceImpl::GetInstance().m_serviceUnreachable);
    EXPECT_FALSE(KOLPServiceImpl::GetInstance().m_infoAvailable);
    EXPECT_TRUE(LogHas("KOLP Service: Not able to contact NURV"));
    EXPECT_TRUE(LogHas("WebView2: Not able to contact NURV"));
    // Installing is refused without a record: nothing is downloaded.
    EXPECT_FALSE(KOLPServiceImpl::InstallKOLPService());
    EXPECT_FALSE(WebView2Impl::InstallWebView2());
    EXPECT_EQ(RequestCount(kConnectorPackagePath) + RequestCount(kRuntimePackagePath), 0u);
    EXPECT_FALSE(VYXDependenciesImpl::IsInstalled());
}

INSTANTIATE_TEST_SUITE_P(Answers, ServiceUnreachableTest,
                         ::testing::Values(UnreachableCase{"NoRecord", Json::Value()},
                                           UnreachableCase{"FailingQuery", FailingStatus()}),
                         [](const ::testing::TestParamInfo<UnreachableCase>& info) {
                             return std::string(info.param.name);
                         });

using DependencyRecordTest = DependencyFixture;

// Microsoft's runtime serves whatever the release service answered.
TEST_F(DependencyRecordTest, MicrosoftRuntimeServesWithoutARecord)
{
    UseRecords([](Json::Value& products) { products.removeMember(kRuntimeId); });
    MicrosoftPv(kMicrosoftUserKey, "120.0.2210.55");
    EXPECT_EQ(WebView2Impl::GetInstallState(), DependencyState::Installed);
    EXPECT_TRUE(WebView2Impl::GetInstance().m_serviceUnreachable);
    EXPECT_TRUE(WebView2Impl::InstallWebView2());
    EXPECT_TRUE(Queried(kRuntimeId));
}

// IsInstalled does not ask the connector while the runtime is missing.
TEST_F(DependencyRecordTest, IsInstalledStopsAtAMissingRuntime)
{
    RegisterConnector("1.3.0");
    EXPECT_FALSE(VYXDependenciesImpl::IsInstalled());
    EXPECT_FALSE(Queried(kConnectorId));

    RegisterRuntime("120.0.2210.91");
    EXPECT_TRUE(VYXDependenciesImpl::IsInstalled());
    EXPECT_TRUE(Queried(kConnectorId));
}

// A record whose GUID setting is empty names SOFTWARE itself, which exists: the package
// counts as installed on its version and is not installed again at every start. The
// setting is logged.
TEST_F(DependencyRecordTest, EmptyTestKeySettingNamesSoftwareItself)
{
    UseRecords([](Json::Value& products) {
        Json::Value& record = products[kConnectorId][0];
        std::string settings = record["settings"].asString();
        const size_t start = settings.find("GUID=");
        ASSERT_NE(start, std::string::npos);
        settings.replace(start, settings.find(';', start) - start, "GUID=");
        record["settings"] = settings;
    });
    RegisterConnector("1.3.0", false, true);
    EXPECT_EQ(KOLPServiceImpl::GetInstallState(), DependencyState::Installed);
    EXPECT_TRUE(KOLPServiceImpl::GetInstance().m_product->GetGuid().empty());
    EXPECT_TRUE(LogHas("Dependency test key setting names no key of its own"));

    EXPECT_TRUE(DependencyTestKeyExists(""));
    EXPECT_TRUE(DependencyTestKeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\"));
    EXPECT_FALSE(DependencyTestKeyExists("Classes\\Installer\\Products\\NoSuchProduct"));
}

}  // namespace
}  // namespace deps_test
