// The new version's side of a self-update: the continuation for each kind of older
// manager (with and without the client package in the pending-operations file), the
// replay of that file on the rows of the first completed check, the end of other
// instances by the platform's Windows version, the reboot-batch line for the old
// download folder, and the hand-over when the manager's own download has finished.
#include <gtest/gtest.h>

#include <csignal>
#include <tuple>

#include <wx/bmpbuttn.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/testing.h>

#include "JIVCustomButton.h"
#include "MetadataSignature.h"
#include "PackageFolders.h"
#include "PreferenceFiles.h"
#include "RegistryAccess.h"
#include "RestartMarkers.h"
#include "SelfUpdateFixture.h"
#include "TabPanel.h"
#include "UIConstants.h"
#include "WEJSelfUpdater.h"
#include "platform/Journal.h"
#include "platform/Process.h"
#include "platform/Registry.h"

namespace {

using namespace selfupdatetest;

const wxString kManagerKey = wxS("Brennholt\\Zarnu Software Manager");

wxString ManagerVersionInRegistry()
{
    wxString version;
    ReadRegistryText(GetHKLMRegistryPath(kManagerKey), wxS("version"), version);
    return version;
}

void SetRegistryText(const wxString& key, const wxString& name, const wxString& value)
{
    platform::RegKey k(GetHKLMRegistryPath(key));
    ASSERT_TRUE(k.Create(true));
    ASSERT_TRUE(k.SetValue(name, value));
}

// Every static text of the window below the panel, joined, with the wrapping undone.
wxString TextsBelow(wxWindow* parent)
{
    wxString all;
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child)) {
            wxString label = text->GetLabel();
            label.Replace("\n", " ");
            all += label + " | ";
        }
        all += TextsBelow(child);
    }
    return all;
}

// Answers a message box and keeps its text.
class ToldMessage : public wxExpectModalBase<wxMessageDialog, ToldMessage> {
public:
    explicit ToldMessage(wxString* told) : m_told(told) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        *m_told = dialog->GetMessage();
        return wxID_OK;
    }

private:
    wxString* m_told;
};

class ContinuationTest : public SelfUpdateWindowFixture,
                         public ::testing::WithParamInterface<std::tuple<const char*, bool>> {
protected:
    void SetUp() override
    {
        SetRegistryText(kManagerKey, wxS("version"), wxS("3.0"));
        SetRegistryText(wxS("Brennholt\\Velkorin5"), wxS("Package"), wxS("62"));
        // The user has agreed already: a check that ends shows the rows.
        SetUpdatePreferences(wxS("acceptedEulaVersion"), wxS("2025.1"));
        SetUpWindow();
        StartService();
    }
};

TEST_P(ContinuationTest, ChoosesNoticeOrCheckAndReplaysAfterTheCheck)
{
    const wxString oldVersion = wxString::FromUTF8(std::get<0>(GetParam()));
    const bool clientPackagePending = std::get<1>(GetParam());
    const wxString pending = GetSelfUpdateStateFilePath();
    ASSERT_TRUE(WriteTextFile(pending, clientPackagePending ? "RUZP:1\nHFT:1\n" : "HFT:1\n"));
    ButtonWatcher downloads(ID_DOWNLOAD_PACKAGE, true);

    m_window->ContinueAfterSelfUpdate(oldVersion);

    EXPECT_EQ(ManagerVersionInRegistry(), kProductVersion);
    EXPECT_TRUE(m_window->IsShown());
    const bool older = oldVersion.empty() || oldVersion == "3.9";
    EXPECT_EQ(Access::OldManagerVersion(*m_window), oldVersion.empty() ? wxString("1.0") : oldVersion);
    if (older) {
        ASSERT_TRUE(m_window->GetMessagePanel());
        EXPECT_FALSE(m_window->GetTabPanel()->IsShown());
        const wxString texts = TextsBelow(m_window->GetMessagePanel());
        if (clientPackagePending) {
            EXPECT_TRUE(Access::UpgradeNoticeShown(*m_window));
            EXPECT_TRUE(texts.Contains("replaces the Zarnu Ozuvane Package")) << texts;
            EXPECT_TRUE(texts.Contains(wxString(L"\u2022"))) << "the bullet must not come out empty";
        } else {
            EXPECT_FALSE(Access::UpgradeNoticeShown(*m_window));
            EXPECT_TRUE(texts.Contains("requires updating the Zarnu Software Manager")) << texts;
        }
        EXPECT_FALSE(m_window->IsUpdateCheckRunning());
        EXPECT_TRUE(wxFileName::FileExists(pending)) << "kept for the replay after Continue";
        return;
    }

    // A newer old manager: a check at once, whose end replays the file.
    EXPECT_FALSE(m_window->GetMessagePanel());
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_completed == 1 && m_window->IsIdle(); }, 60000));
    EXPECT_FALSE(wxFileName::FileExists(pending));
    // The version replaced stays known for a hand-over from the managed folder.
    EXPECT_EQ(Access::OldManagerVersion(*m_window), oldVersion);
    // HFT clicked as the user would; RUZP has no row and is skipped.
    ASSERT_TRUE(RunEventLoopUntil([&] { return !downloads.packages.empty(); }, 10000));
    ProductRow* hft = nullptr;
    for (ProductRow* row : m_window->GetRows())
        if (row->GetShortName() == "HFT")
            hft = row;
    ASSERT_TRUE(hft);
    EXPECT_EQ(downloads.packages, (std::vector<long>{hft->GetPackageId()}));
}

INSTANTIATE_TEST_SUITE_P(OldVersions, ContinuationTest,
                         ::testing::Combine(::testing::Values("", "3.9", "4.0", "5.1"), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ContinuationTest::ParamType>& info) {
                             std::string name = std::get<0>(info.param);
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return (name.empty() ? std::string("None") : "V" + name) +
                                    (std::get<1>(info.param) ? "_ClientPackagePending" : "_Other");
                         });

class SelfUpdateWindowTest : public SelfUpdateWindowFixture {
protected:
    void SetUp() override
    {
        SetUpdatePreferences(wxS("acceptedEulaVersion"), wxS("2025.1"));
        SetUpWindow();
    }

    // The window has offered the manager's own update, downloading into `folder`, and
    // started it; `sha256` is what its offer signed (none: unsigned).
    void StartManagerUpdate(const wxString& folder, const wxString& sha256 = wxString())
    {
        auto owned = std::make_unique<UpdateCheckResult>();
        UpdateCheckResult* result = owned.get();
        Product manager;
        manager.SetShortName(wxS("VYX"));
        manager.SetPackageId(ID_MANAGER_PACKAGE);
        manager.SetDownloadFolder(folder);
        manager.SetSha256(sha256);
        result->AddProduct(manager);
        Access::SetCheckResult(*m_window, std::move(owned));
        Access::SetManagerOffer(*m_window, &result->GetProducts().front());
        Access::ManagerUpdateStarted(*m_window) = true;
    }

    static wxThreadEvent DownloadThreadFinished(int packageId)
    {
        PackageEventData end;
        end.packageId = packageId;
        wxThreadEvent finished(wxEVT_THREAD, ID_DOWNLOAD_THREAD_FINISHED);
        finished.SetPayload(end);
        return finished;
    }
};

// The replay after a check: entries in name order, operation 2 as an install request for
// a row without an update, registry-only packages and unknown names skipped; the file is
// read once, and deleted even when nothing in it was usable.
TEST_F(SelfUpdateWindowTest, ReplayRunsInNameOrderOnCatalogueRowsOnly)
{
    StartService();
    // A package only the registry knows (no catalogue record).
    SetRegistryText(wxS("JIV\\Package\\LocalOnly"), wxS("version"), wxS("1.0"));
    SetRegistryText(wxS("JIV\\Package\\LocalOnly"), wxS("short_name"), wxS("LOC"));
    SetRegistryText(wxS("JIV\\Package\\LocalOnly"), wxS("uninstallstring"), wxS("uninstall.exe"));
    ASSERT_TRUE(WriteTextFile(GetSelfUpdateStateFilePath(), "PDR:1\nOQV:2\nLOC:1\nNOPE:1\nHFT:1\nHFT:x\nbroken\n"));
    m_window->ReplayQueuedOperationsAfterCheck();  // as every start arms it
    ButtonWatcher downloads(ID_DOWNLOAD_PACKAGE, true);
    ThreadEventCatcher installs({ID_INSTALL_PACKAGE});
    RunCheck();

    EXPECT_FALSE(wxFileName::FileExists(GetSelfUpdateStateFilePath()));
    std::map<wxString, int> ids;
    for (ProductRow* row : m_window->GetRows())
        ids[row->GetShortName()] = row->GetPackageId();
    ASSERT_EQ(ids.count("LOC"), 1u) << "the registry-only package has a row";
    ASSERT_TRUE(RunEventLoopUntil([&] { return downloads.packages.size() >= 2 && !installs.caught.empty(); }, 10000));
    zarnu::test::RunEventLoopFor(200);  // nothing more may follow
    // "HFT" before "PDR"; "LOC" is no catalogue product.
    EXPECT_EQ(downloads.packages, (std::vector<long>{ids["HFT"], ids["PDR"]}));
    ASSERT_EQ(installs.caught.size(), 1u);
    EXPECT_EQ(installs.caught[0].packageId, ids["OQV"]);

    // A second check finds no file and no continuation any more.
    downloads.packages.clear();
    RunCheck();
    zarnu::test::RunEventLoopFor(200);
    EXPECT_TRUE(downloads.packages.empty());
}

// The first run after a self-update replays the file without showing the licence, but its
// operations meet the same licence gate as clicks: with no licence accepted, nothing is
// downloaded or installed until the user agrees; then the remembered download starts.
TEST_F(SelfUpdateWindowTest, ReplayWaitsForTheLicenceAgreement)
{
    SetUpdatePreferences(wxS("acceptedEulaVersion"), wxEmptyString);
    StartService();
    ASSERT_TRUE(WriteTextFile(GetSelfUpdateStateFilePath(), "HFT:1\nOQV:2\n"));
    m_window->ReplayQueuedOperationsAfterCheck();
    ThreadEventCatcher installs({ID_INSTALL_PACKAGE});
    RunCheck();

    std::map<wxString, int> ids;
    for (ProductRow* row : m_window->GetRows())
        ids[row->GetShortName()] = row->GetPackageId();
    ASSERT_EQ(ids.count("HFT"), 1u);
    // The replayed click reaches the window's download request, which asks for the licence.
    ASSERT_TRUE(RunEventLoopUntil([&] { return Access::PendingDownload(*m_window) == ids["HFT"]; }, 10000));
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    ASSERT_NE(Access::LicenseView(*m_window), nullptr);
    EXPECT_TRUE(m_service->Requests("/pkg/HotFolderTool/HotFolderTool.exe").empty()) << "no download before";
    EXPECT_TRUE(installs.caught.empty()) << "no install before the agreement";
    EXPECT_TRUE(m_window->IsIdle());

    wxCommandEvent agree(wxEVT_BUTTON, ID_LICENSE_AGREE);
    m_window->OnLicenseAgree(agree);
    ASSERT_TRUE(
        RunEventLoopUntil([&] { return !m_service->Requests("/pkg/HotFolderTool/HotFolderTool.exe").empty(); }, 60000));
    EXPECT_EQ(Access::PendingDownload(*m_window), -1);
}

// After a self-update from an older manager with the client package pending, the package
// panel comes only while the older package's value is at most 62; above it (or without
// one) the manager notice comes instead.
TEST_F(SelfUpdateWindowTest, PackagePanelAfterASelfUpdateFollowsThePackageValueLimit)
{
    struct Case {
        const char* value;  // empty: no value
        bool packagePanel;
    } cases[] = {{"10", true}, {"62", true}, {"63", false}, {"100", false}, {"", false}, {"6x", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        {
            platform::RegKey key(GetHKLMRegistryPath(wxS("Brennholt\\Velkorin5")));
            ASSERT_TRUE(key.Create(true));
            if (*c.value) {
                ASSERT_TRUE(key.SetValue(wxS("Package"), wxString::FromUTF8(c.value)));
            } else {
                key.DeleteValue(wxS("Package"));
            }
        }
        ASSERT_TRUE(WriteTextFile(GetSelfUpdateStateFilePath(), "RUZP:1\nHFT:1\n"));
        Access::UpgradeNoticeShown(*m_window) = false;
        m_window->ContinueAfterSelfUpdate(wxS("3.0"));
        ASSERT_NE(m_window->GetMessagePanel(), nullptr);
        const wxString texts = TextsBelow(m_window->GetMessagePanel());
        EXPECT_EQ(Access::UpgradeNoticeShown(*m_window), c.packagePanel);
        EXPECT_EQ(texts.Contains("replaces the Zarnu Ozuvane Package"), c.packagePanel) << texts;
        EXPECT_EQ(texts.Contains("requires updating the Zarnu Software Manager"), !c.packagePanel) << texts;
        EXPECT_FALSE(m_window->IsUpdateCheckRunning());
        m_window->CloseMessagePanel();
    }
}

// The package panel's heading is centred over the panel; the bullet lines are not.
TEST_F(SelfUpdateWindowTest, PackagePanelHeadingIsCentred)
{
    m_window->ShowPackageUpgradePanel(&UpdaterWindow::OnPackageNoticeContinue, &UpdaterWindow::OnPackageNoticeCancel);
    wxStaticText* heading = nullptr;
    wxStaticText* bulletLine = nullptr;
    for (wxWindow* child : m_window->GetMessagePanel()->GetChildren()) {
        auto* text = dynamic_cast<wxStaticText*>(child);
        if (!text)
            continue;
        wxString label = text->GetLabel();
        label.Replace("\n", " ");  // wrapped
        if (label.Contains("You are about to start the update process"))
            heading = text;
        if (label.Contains("includes both Zarnu Tessaline 6"))
            bulletLine = text;
    }
    ASSERT_NE(heading, nullptr);
    ASSERT_NE(bulletLine, nullptr);
    EXPECT_TRUE(heading->HasFlag(wxALIGN_CENTRE_HORIZONTAL));
    EXPECT_FALSE(bulletLine->HasFlag(wxALIGN_CENTRE_HORIZONTAL));
    wxSizerItem* item = m_window->GetMessagePanel()->GetSizer()->GetItem(heading);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->GetFlag() & wxEXPAND) << "the heading spans the panel, so its lines centre over it";
}

TEST_F(SelfUpdateWindowTest, PendingFileIsDeletedEvenWhenNothingInItIsUsable)
{
    // Text that does not decode (UTF-16 of odd length): nothing usable, yet read once.
    const wxString pending = GetSelfUpdateStateFilePath();
    ASSERT_TRUE(WriteTextFile(pending, std::string("\xFF\xFE"
                                                   "H\0F\0T\0:\0"
                                                   "1",
                                                   11)));
    std::map<wxString, long> operations;
    EXPECT_FALSE(m_window->ReadPendingOperations(operations));
    EXPECT_TRUE(operations.empty());
    EXPECT_FALSE(wxFileName::FileExists(pending));

    ASSERT_TRUE(WriteTextFile(pending, std::string("\xFF\xFE", 2) + std::string("H\0F\0T\0:\0"
                                                                                "2\0",
                                                                                10)));
    const wxArrayString names = m_window->ReadPendingOperationNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "HFT");
    EXPECT_TRUE(wxFileName::FileExists(pending)) << "the names alone keep the file";
    EXPECT_TRUE(m_window->ReadPendingOperations(operations));
    EXPECT_EQ(operations, (std::map<wxString, long>{{"HFT", 2}}));
    EXPECT_FALSE(wxFileName::FileExists(pending));
}

// Other instances end on every Windows from 6.3 on, 10.0 included; the kernel's version
// plays no part.
TEST_F(SelfUpdateWindowTest, OtherInstancesEndByThePlatformsWindowsVersion)
{
    const wxString other = GetExecutableFolderPath() + "/Zarnu Software Manager";
    ASSERT_TRUE(wxCopyFile("/bin/sleep", other, true));
    ASSERT_TRUE(wxFileName(other).SetPermissions(wxPOSIX_USER_READ | wxPOSIX_USER_WRITE | wxPOSIX_USER_EXECUTE));
    struct Case {
        int major, minor;
        bool ends;
    } cases[] = {{10, 0, true}, {6, 3, true}, {11, 0, true}, {6, 2, false}, {6, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(wxString::Format("%d.%d", c.major, c.minor).ToStdString());
        ASSERT_TRUE(platform::SetFact("windows_major", Json::Value(c.major)));
        ASSERT_TRUE(platform::SetFact("windows_minor", Json::Value(c.minor)));
        platform::ChildProcess child;
        ASSERT_TRUE(platform::StartProcessArgs({other, "30"}, child));
        Access::OldManagerVersion(*m_window).clear();
        m_window->ContinueAfterSelfUpdate(wxS("3.0"));  // a notice: no check needed
        int exitCode = 0;
        const auto waited = platform::WaitForProcess(child.pid, c.ends ? 10000 : 300, &exitCode, child.output);
        EXPECT_EQ(waited == platform::WaitResult::Exited, c.ends);
        if (waited != platform::WaitResult::Exited) {
            platform::SignalProcess(child.pid, SIGKILL);
            platform::WaitForProcess(child.pid, 10000, &exitCode, child.output);
        }
        platform::CloseOutput(child.output);
    }
    wxRemoveFile(other);
}

// The old manager's download folder goes at the next restart, unless its path could end
// the batch line's quotes or run something else.
TEST_F(SelfUpdateWindowTest, RebootBatchRemovesTheOldDownloadFolderOnlyWhenItsPathIsPlain)
{
    struct Case {
        const char* base;
        bool written;
    } cases[] = {{"pkgs plain", true}, {"pkgs&calc", false}, {"pkgs%PATH%", false}, {"pkgs^x", false},
                 {"pkgs|x", false},    {"pkgs<x", false},    {"pkgs>x", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        const wxString base = Root() + "/" + wxString::FromUTF8(c.base);
        ASSERT_TRUE(platform::MakeFolders(base));
        SetUpdatePreferences(wxS("PkgBaseLocation"), base);
        const wxString folder = GetPackageDownloadFolder(wxS("VYX"), wxEmptyString, false);
        ASSERT_TRUE(folder.StartsWith(base)) << folder;
        ASSERT_TRUE(platform::MakeFolders(folder));
        {
            wxLogNull quiet;
            wxRemoveFile(GetRebootBatchFilePath());
        }
        m_window->ContinueAfterSelfUpdate(wxS("3.0"));
        const std::string batch = ReadTextFile(GetRebootBatchFilePath());
        const std::string line = "rd /S /Q \"" + std::string(folder.utf8_str()) + "\";";
        EXPECT_EQ(batch.find(line) != std::string::npos, c.written) << batch;
        if (!c.written) {
            EXPECT_EQ(batch.find("pkgs"), std::string::npos) << batch;
        }
    }
}

// The manager's own download has ended: the usage choice is kept for the new version and
// the helper takes over; without the new executable a message says so and the program exits.
TEST_F(SelfUpdateWindowTest, FinishedManagerDownloadHandsOverOrSaysItFailed)
{
    const wxString folder = Root() + "/dl/VYX/7.3.0.1";
    StartManagerUpdate(folder);
    Access::LicenseUsageChoice(*m_window) = false;

    // Another package's thread ends: only the check button comes back.
    m_window->GetCheckButton()->Disable();
    wxThreadEvent other = DownloadThreadFinished(6100);
    m_window->ProcessWindowEvent(other);
    EXPECT_TRUE(m_window->GetCheckButton()->IsEnabled());
    EXPECT_EQ(GetUpdatePreference(wxS("su_jivqorm")), "");

    wxThreadEvent finished = DownloadThreadFinished(ID_MANAGER_PACKAGE);
    {
        wxTEST_DIALOG(m_window->ProcessWindowEvent(finished),
                      wxExpectModal<wxMessageDialog>(wxOK).Describe("the failure message"));
    }
    EXPECT_EQ(GetUpdatePreference(wxS("su_jivqorm")), "0");
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_exitRequests == 1; }, 5000));

    // With the new executable and the helper (the stand-in's in the staged tree).
    ASSERT_TRUE(platform::MakeFolders(folder));
    ASSERT_TRUE(WriteTextFile(folder + "/Zarnu Software Manager.exe", "#!/bin/sh\nexit 0\n"));
    SetSelfUpdateWorkingFolderForTesting(StageDir());
    Access::LicenseUsageChoice(*m_window) = true;
    m_window->ProcessWindowEvent(finished);
    EXPECT_EQ(GetUpdatePreference(wxS("su_jivqorm")), "1");
    ASSERT_TRUE(RunEventLoopUntil([&] { return !platform::ReadJournal("jiv_update_helper").empty(); }, 10000));
    EXPECT_NE(platform::ReadJournal("jiv_update_helper")[0].find("-update\t"), std::string::npos);
    // The exit request reaches the window, which hands it on to the tray icon.
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_exitRequests == 2; }, 5000));
}

// The finished download of the manager's package is handed over only when it is the file
// its offer signed: another one is refused, the message says why, no helper runs and the
// program ends as after any hand-over that did not start.
TEST_F(SelfUpdateWindowTest, ManagerDownloadThatIsNotTheSignedFileIsRefusedWithItsCause)
{
    const wxString folder = Root() + "/dl/VYX/7.3.0.1";
    StartManagerUpdate(folder, wxString::FromUTF8(Sha256Hex("the package that was signed")));
    ASSERT_TRUE(platform::MakeFolders(folder));
    ASSERT_TRUE(WriteTextFile(folder + "/Zarnu Software Manager.exe", "#!/bin/sh\nexit 0\n"));
    SetSelfUpdateWorkingFolderForTesting(StageDir());

    wxThreadEvent finished = DownloadThreadFinished(ID_MANAGER_PACKAGE);
    wxString told;
    {
        wxTEST_DIALOG(m_window->ProcessWindowEvent(finished), ToldMessage(&told));
    }
    EXPECT_TRUE(told.Contains("Failed to update Zarnu Software Manager.")) << told;
    EXPECT_TRUE(told.Contains(DescribeSelfUpdateRefusal(MetadataRefusal::DigestMismatch))) << told;
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_exitRequests == 1; }, 5000));
    EXPECT_TRUE(platform::ReadJournal("jiv_update_helper").empty()) << "no helper runs a refused executable";
}

}  // namespace
