// The whole dependency installation as the application start launches it: the worker
// thread installs the demo WebView2 runtime and then the demo cloud connector from the
// loopback release service (curl, digest check, self-extraction, the installers writing the
// registry) and reports once with ID_INSTALL_DEPENDENCIES.
#include "BackgroundWork.h"
#include "DependencyFixture.h"

#include "KOLPServiceImpl.h"
#include "ManagerInstall.h"
#include "Product.h"
#include "WebView2.h"
#include "platform/Facts.h"

namespace deps_test {
namespace {

// Program folder the demo connector installer writes into, taken relative to Root() like every
// path here.
const wxString kConnectorFolder = "/c/Program Files/Brennholt/ZarnuAppsCloudConnector";
// The folder is named after the runtime's available version, the same 120.0.2210.91 the registry
// check and the download folder below expect.
const wxString kRuntimeFolder = "/c/Program Files/Brennholt/WebView2/120.0.2210.91";

using DependencyInstallationTest = DependencyFixture;

TEST_F(DependencyInstallationTest, FreshMachineGetsTheRuntimeThenTheConnector)
{
    // Install returns at once and leaves the downloads and installers to the worker thread.
    VYXDependenciesImpl::Install();
    // The running flag is raised before the worker starts, so a check made right after Install
    // already sees it.
    EXPECT_TRUE(VYXDependenciesImpl::IsInstalling());  // set before the worker starts
    // Waits up to 90000 ms for the worker's single report; the ASSERT stops the test so nothing
    // below runs without a result.
    ASSERT_TRUE(RunEventLoopUntil([&] { return !recorder.results.empty(); }, 90000));
    // A further 200 ms lets any second, unexpected report arrive and show up in the results
    // compared next.
    zarnu::test::RunEventLoopFor(200);

    ASSERT_EQ(recorder.results, std::vector<int>{DependencyState::Installed});
    EXPECT_EQ(recorder.otherEvents, 0);  // the inner threads post nothing
    EXPECT_FALSE(VYXDependenciesImpl::IsInstalling());
    EXPECT_TRUE(VYXDependenciesImpl::IsInstalled());

    // Runtime first: its package and definition were fetched before the connector's.
    const long long runtime = FirstRequest(kRuntimePackagePath);
    // Both packages must have been requested (non-negative order) before their order is compared.
    const long long connector = FirstRequest(kConnectorPackagePath);
    ASSERT_GE(runtime, 0);
    ASSERT_GE(connector, 0);
    EXPECT_LT(runtime, connector);
    // The runtime's definition is also fetched before the connector package, so the runtime is
    // handled whole before the connector starts.
    EXPECT_LT(FirstRequest("/pkg/WebView2Runtime/config.xml"), connector);
    // One request per package: no repeated download of the same file.
    EXPECT_EQ(RequestCount(kRuntimePackagePath), 1u);
    EXPECT_EQ(RequestCount(kConnectorPackagePath), 1u);
    // Each product record is asked for once, runtime first, then connector.
    EXPECT_EQ(QueriedProducts(), (std::vector<std::string>{kRuntimeId, kConnectorId}));

    // What the installers left: versions, test keys, program folders; the clean install
    // ran with the add arguments of the module settings.
    EXPECT_EQ(RegText(kRuntimeVersionKey, "Version"), "120.0.2210.91");
    // 1.3.0 is the connector's available version in the demo records.
    EXPECT_EQ(RegText(kConnectorVersionKey, "Version"), "1.3.0");
    EXPECT_TRUE(RegKey(kConnectorGuidKey).Exists());
    EXPECT_TRUE(RegKey(kConnectorCodeKey).Exists());
    EXPECT_TRUE(RegKey(kRuntimeGuidKey).Exists());
    // The demo installer writes the arguments it received to this file; a clean install gets the
    // add arguments, "/install" plus the quiet switch.
    EXPECT_EQ(ReadTextFile(Root() + kConnectorFolder + "/setup-arguments.txt"), "/install /quiet\n");
    EXPECT_EQ(ReadTextFile(Root() + kRuntimeFolder + "/setup-arguments.txt"), "/install /silent\n");
    EXPECT_TRUE(wxFileName::FileExists(Root() + kRuntimeFolder + "/msedgewebview2.exe"));
    // The packages came into their download folders.
    EXPECT_TRUE(wxFileName::FileExists(packageBase + "/Downloads/KOLP/1.3.0/ZarnuAppsCloudConnector.exe"));
    // The runtime's download folder holds its definition beside the package.
    EXPECT_TRUE(wxFileName::FileExists(packageBase + "/Downloads/JIVWebView2/120.0.2210.91/config.xml"));

    // The runtime's key now gives the web view its browser folder.
    SetupWebview2FixedVersion();
    // SetupWebview2FixedVersion must run first; it reads the runtime key the installer wrote and
    // sets the folder returned here.
    EXPECT_EQ(GetWebview2BrowserExecutableFolder(), Root() + kRuntimeFolder);

    // LogHas checks that each line is present, not the order of the lines.
    for (const char* line : {"VYX Dependencies installation started.", "Download and Install JIV WebView2 from NURV",
                             "JIV WebView2 package is downloaded.", "JIV WebView2 package is installed.",
                             "Download and Install KOLP Service package from NURV",
                             "KOLP Service package is downloaded.", "KOLP Service package is installed.",
                             "VYX Dependencies are installed.", "VYX Dependencies installation complete."})
        EXPECT_TRUE(LogHas(line)) << line;
}

TEST_F(DependencyInstallationTest, MicrosoftRuntimeServesAndOnlyTheConnectorIsInstalled)
{
    // A "pv" value under Microsoft's machine key counts as a usable system runtime.
    SetRegText(kMicrosoftMachineKey, "pv", "120.0.2210.55");
    InstallAndWait();
    ASSERT_EQ(recorder.results, std::vector<int>{DependencyState::Installed});
    EXPECT_EQ(RequestCount(kRuntimePackagePath), 0u);
    // RegText gives "<missing>" when the value is absent, so the vendor runtime was never
    // installed.
    EXPECT_EQ(RegText(kRuntimeVersionKey, "Version"), "<missing>");
    EXPECT_EQ(RegText(kConnectorVersionKey, "Version"), "1.3.0");
    // The runtime record is fetched even though the system runtime makes installing it
    // unnecessary.
    EXPECT_TRUE(Queried(kRuntimeId));  // its record was still fetched
}

TEST_F(DependencyInstallationTest, OlderConnectorIsUpdatedWithTheUpdateArguments)
{
    // The user hive counts too, so the runtime needs nothing and only the connector is handled.
    SetRegText(kMicrosoftUserKey, "pv", "120.0.2210.55");
    // Installed 1.2.0 is older than the available 1.3.0, which selects an update rather than a
    // clean install.
    RegisterConnector("1.2.0");
    InstallAndWait();
    ASSERT_EQ(recorder.results, std::vector<int>{DependencyState::Installed});
    EXPECT_EQ(RegText(kConnectorVersionKey, "Version"), "1.3.0");
    // The update arguments replace the add arguments, so the file shows "/update" instead of
    // "/install".
    EXPECT_EQ(ReadTextFile(Root() + kConnectorFolder + "/setup-arguments.txt"), "/update /quiet\n");
    EXPECT_TRUE(LogHas("Update KOLP Service package from NURV. KOLP Installed Version: 1.2.0"));
    // After a successful update the record no longer asks for one.
    EXPECT_FALSE(KOLPServiceImpl::GetInstance().m_updateRequired);
}

TEST_F(DependencyInstallationTest, ForcedUpdateInstallsTheMakersRuntimeBesideMicrosofts)
{
    SetRegText(kMicrosoftMachineKey, "pv", "120.0.2210.55");
    // FORCE_UPDATE=1 in the runtime's settings makes the vendor runtime decide, even though
    // Microsoft's serves.
    AddSetting(kRuntimeId, "FORCE_UPDATE=1");
    RegisterConnector("1.3.0");
    InstallAndWait();
    ASSERT_EQ(recorder.results, std::vector<int>{DependencyState::Installed});
    EXPECT_EQ(RegText(kRuntimeVersionKey, "Version"), "120.0.2210.91");
    // The connector is already at 1.3.0, so its package is not fetched.
    EXPECT_EQ(RequestCount(kConnectorPackagePath), 0u);  // current already
}

TEST_F(DependencyInstallationTest, NothingToInstallDownloadsNothing)
{
    RegisterRuntime("120.0.2210.91");
    RegisterConnector("1.3.0");
    InstallAndWait();
    ASSERT_EQ(recorder.results, std::vector<int>{DependencyState::Installed});
    // Both are current, so neither package is requested.
    EXPECT_EQ(RequestCount(kRuntimePackagePath) + RequestCount(kConnectorPackagePath), 0u);
}

TEST_F(DependencyInstallationTest, InstallWhileRunningStartsNoSecondThread)
{
    VYXDependenciesImpl::Install();
    // The second call finds the installation running and only logs that.
    VYXDependenciesImpl::Install();
    ASSERT_TRUE(RunEventLoopUntil([&] { return !recorder.results.empty(); }, 90000));
    // 500 ms more give a second worker, if one had started, time to post a second result.
    zarnu::test::RunEventLoopFor(500);
    EXPECT_EQ(recorder.results, std::vector<int>{DependencyState::Installed});
    // One download of each package shows that only one worker ran.
    EXPECT_EQ(RequestCount(kRuntimePackagePath), 1u);
    EXPECT_EQ(RequestCount(kConnectorPackagePath), 1u);
    EXPECT_TRUE(LogHas("VYX Dependencies installation is already running."));
}

// The window of a start goes first: an installation asked for while the start-up holds
// its work back counts as running at once (a check waits for it) and downloads only after
// the release.
TEST_F(DependencyInstallationTest, InstallDuringTheStartupHoldWaitsForTheRelease)
{
    // While start-up work is held, the installation is queued rather than started.
    BackgroundWork::HoldStartupWork();
    VYXDependenciesImpl::Install();
    // A queued installation already counts as running, so a caller checking the flag waits for it.
    EXPECT_TRUE(VYXDependenciesImpl::IsInstalling());
    zarnu::test::RunEventLoopFor(500);
    EXPECT_TRUE(recorder.results.empty());
    // In 500 ms of held start-up neither package is requested and nothing is reported.
    EXPECT_EQ(RequestCount(kRuntimePackagePath) + RequestCount(kConnectorPackagePath), 0u);
    EXPECT_TRUE(VYXDependenciesImpl::IsInstalling());

    // The release lets the queued installation start; it then runs to completion as usual.
    BackgroundWork::ReleaseStartupWork();
    ASSERT_TRUE(RunEventLoopUntil([&] { return !recorder.results.empty(); }, 90000));
    EXPECT_EQ(recorder.results, std::vector<int>{DependencyState::Installed});
    EXPECT_EQ(RequestCount(kRuntimePackagePath), 1u);
    EXPECT_EQ(RequestCount(kConnectorPackagePath), 1u);
    EXPECT_FALSE(VYXDependenciesImpl::IsInstalling());
}

// ---- failures -----------------------------------------------------------------------

struct FailureCase {
    // Used as the test's name and in failure output.
    const char* name;
    // Changes the fixture before InstallAndWait so one step of the installation fails.
    std::function<void(DependencyFixture&)> arrange;
    // The single DependencyState value the worker must report.
    int result;
    bool runtimeInstalled;
    // Whether the connector's record was asked for, which shows how far the installation got.
    bool connectorQueried;
    bool connectorDownloaded;
    const char* logLine;
};

// Lets googletest print a case by its name, since the std::function member has no printable form.
void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class DependencyFailureTest : public DependencyFixture, public ::testing::WithParamInterface<FailureCase> {};

// A service rule answering 404 with a short body, so a download from that path fails.
Json::Value NotFound()
{
    Json::Value rule(Json::objectValue);
    rule["status"] = 404;
    rule["body"] = "not here";
    return rule;
}

// A "demo-fail-<package>" file in the root makes that package's demo installer fail; the cases
// that use it expect NotInstalled.
void MarkFailing(const char* package)
{
    ASSERT_TRUE(WriteTextFile(Root() + "/demo-fail-" + package, "1\n"));
}

TEST_P(DependencyFailureTest, EndsWithTheRightState)
{
    const FailureCase& c = GetParam();
    // The case's setup must run before installing, since the records and rules are read during the
    // installation.
    c.arrange(*this);
    InstallAndWait();
    ASSERT_EQ(recorder.results, std::vector<int>{c.result});
    EXPECT_FALSE(VYXDependenciesImpl::IsInstalling());
    // The runtime counts as installed only when its version value is present.
    EXPECT_EQ(RegText(kRuntimeVersionKey, "Version") != "<missing>", c.runtimeInstalled);
    // No failure case ends with the connector installed.
    EXPECT_EQ(RegText(kConnectorVersionKey, "Version"), "<missing>");
    EXPECT_EQ(Queried(kConnectorId), c.connectorQueried);
    EXPECT_EQ(RequestCount(kConnectorPackagePath) > 0, c.connectorDownloaded);
    EXPECT_TRUE(LogHas(c.logLine)) << c.logLine;
    EXPECT_FALSE(VYXDependenciesImpl::IsInstalled());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DependencyFailureTest,
    ::testing::Values(
        FailureCase{"RuntimeServiceUnreachable",
                    [](DependencyFixture& f) {
                        // Without the runtime's record the installation stops there: the connector
                        // is neither queried nor downloaded.
                        f.UseRecords([](Json::Value& products) { products.removeMember(kRuntimeId); });
                    },
                    DependencyState::ServiceUnreachable, false, false, false,
                    "Error in connection to NURV for WebView2"},
        FailureCase{"ConnectorServiceUnreachable",
                    [](DependencyFixture& f) {
                        // The runtime is installed first, then the connector's missing record
                        // stops the installation before its download.
                        f.UseRecords([](Json::Value& products) { products.removeMember(kConnectorId); });
                    },
                    DependencyState::ServiceUnreachable, true, true, false, "Error in connection to NURV for KOLP"},
        FailureCase{"RuntimeDownloadFails",
                    [](DependencyFixture& f) { ASSERT_TRUE(f.service->SetRule(kRuntimePackagePath, NotFound())); },
                    DependencyState::NotInstalled, false, false, false, "Error in installing WebView2"},
        FailureCase{"ConnectorDownloadFails",
                    [](DependencyFixture& f) { ASSERT_TRUE(f.service->SetRule(kConnectorPackagePath, NotFound())); },
                    DependencyState::NotInstalled, true, true, true, "Error in installing KOLP"},
        FailureCase{"RuntimeInstallerFails", [](DependencyFixture&) { MarkFailing("WebView2Runtime"); },
                    DependencyState::NotInstalled, false, false, false, "Error in installing WebView2"},
        FailureCase{"ConnectorInstallerFails", [](DependencyFixture&) { MarkFailing("ZarnuAppsCloudConnector"); },
                    DependencyState::NotInstalled, true, true, true, "Error in installing KOLP"},
        // A standard user still gets the runtime; the connector needs an administrator and
        // is not even downloaded.
        FailureCase{"StandardUser", [](DependencyFixture&) { ASSERT_TRUE(platform::SetFact("is_admin", false)); },
                    DependencyState::NotInstalled, true, true, false,
                    "User is not an admin. Cannot install KOLP Service."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace deps_test
