// The main window's installation queue with the real installer thread: the demo packages
// are placed by hand in their download folders (with their md5 on record), requested
// through the window's own handler, installed and uninstalled for real inside the test
// root; the job-management client is played by the zarnu-ipc tool in a second process.
#include <signal.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "CheckSessionTestAccess.h"
#include "OperationsTestAccess.h"
#include "CurlCommands.h"
#include "InstallationCopy.h"
#include "JIVCustomButton.h"
#include "MetadataSignature.h"
#include "ModalAnswerer.h"
#include "OperationPlanCases.h"
#include "PreferenceFiles.h"
#include "Product.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "ShippedImages.h"
#include "WEJDataReporter.h"
#include "WEJIds.h"
#include "WEJMessageDialog.h"
#include "WEJProductRowUI.h"
#include "WEJUpdaterWindow.h"
#include "WarningMessageDialog.h"
#include "WindowTestSupport.h"
#include "WindowsTools.h"
#include "platform/Facts.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/StandInTools.h"

using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::RunEventLoopFor;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::SourceDir;
using zarnu::test::StageDir;
using zarnu::test::WriteTextFile;

// Reaches the queue's members, which only the flows touch.
struct UpdaterWindowTestAccess {
    static UpdateCheckResult& Result(UpdaterWindow& window) { return window.m_checkSession.Current(); }
    static wxCriticalSection& QueueLock(UpdaterWindow& window)
    {
        return PackageOperationsTestAccess::QueueLock(*window.m_operations);
    }
    static std::deque<PackageEventData>& Queue(UpdaterWindow& window)
    {
        return PackageOperationsTestAccess::Queue(*window.m_operations);
    }
    static bool InstallerRunning(UpdaterWindow& window) { return window.m_operations->IsInstallerRunning(); }
    static void SetConnectionLost(UpdaterWindow& window, bool lost)
    {
        CheckSessionTestAccess::SetLastOutcome(window.m_checkSession,
                                               lost ? CheckOutcome::Unreachable : CheckOutcome::Done);
    }
    static bool RestartPending(const UpdaterWindow& window) { return window.m_operations->IsRestartPending(); }
    static ProductRow* ActiveRow(const UpdaterWindow& window) { return window.m_activeRow; }
    // What a new check does to the result: the old one is kept while rows point into it,
    // and a new, empty one takes its place.
    static void StartNewResult(UpdaterWindow& window) { CheckSessionTestAccess::Retire(window.m_checkSession); }
};

namespace {

using Access = UpdaterWindowTestAccess;

const wxString kPackageKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\");

struct SeenEvent {
    int id = 0;
    PackageEventData data;
    InstallQueueEventData queueEnd;  // ID_INSTALL_COMPLETED
    wxString text;                   // ID_INSTALL_COMPLETED: the error text
};

// Records the installer's events on their way to the window (the window still gets them).
class InstallEventRecorder : public wxEventFilter {
public:
    InstallEventRecorder() { wxEvtHandler::AddFilter(this); }
    ~InstallEventRecorder() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() != wxEVT_THREAD)
            return Event_Skip;
        const int id = event.GetId();
        if (id != ID_INSTALL_STARTED && id != ID_INSTALL_STATUS && id != ID_INSTALL_COMPLETED)
            return Event_Skip;
        auto& thread = static_cast<wxThreadEvent&>(event);
        SeenEvent seen;
        seen.id = id;
        if (id != ID_INSTALL_COMPLETED)
            seen.data = thread.GetPayload<PackageEventData>();
        else
            seen.queueEnd = thread.GetPayload<InstallQueueEventData>();
        seen.text = thread.GetString();
        events.push_back(seen);
        return Event_Skip;
    }
    std::vector<SeenEvent> All(int id) const
    {
        std::vector<SeenEvent> found;
        for (const SeenEvent& e : events)
            if (e.id == id)
                found.push_back(e);
        return found;
    }
    std::vector<SeenEvent> events;
};

using DialogAnswerer = zarnu::test::ModalAnswerer;

std::vector<wxCheckBox*> CheckBoxesOf(wxWindow* window)
{
    std::vector<wxCheckBox*> found;
    for (wxWindow* child : window->GetChildren()) {
        if (auto* box = wxDynamicCast(child, wxCheckBox))
            found.push_back(box);
        for (wxCheckBox* inner : CheckBoxesOf(child))
            found.push_back(inner);
    }
    return found;
}

int IndexIn(wxSizer* sizer, wxWindow* window)
{
    int index = 0;
    for (wxSizerItem* item : sizer->GetChildren()) {
        if (item->GetWindow() == window)
            return index;
        ++index;
    }
    return -1;
}

int IndexIn(wxSizer* sizer, const ProductRow* row)
{
    return row->GetView() ? IndexIn(sizer, row->GetView()) : -1;
}

// The dialog wraps its message at word boundaries.
wxString Unwrapped(wxString text)
{
    text.Replace("\n", " ");
    return text;
}

// A removal's question as the user meets it: its text (unwrapped) and the answer Return gives.
struct Question {
    wxString text;
    int defaultAnswer = wxID_NONE;
};

Question QuestionOf(wxDialog* dialog)
{
    Question question;
    for (wxWindow* child : dialog->GetChildren())
        if (auto* text = wxDynamicCast(child, wxStaticText))
            question.text = Unwrapped(text->GetLabel());
    if (wxWindow* answer = dialog->GetDefaultItem())
        question.defaultAnswer = answer->GetId();
    return question;
}

std::vector<std::string> ReceivedByClient()
{
    std::vector<std::string> found;
    for (const std::string& text : platform::ReadJournal("ipc_received"))
        if (text.rfind("RUZ IPC Window|", 0) == 0)
            found.push_back(text);
    return found;
}

class InstallQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::SetFact("is_admin", Json::Value(true)));
        InstallImages();
        ASSERT_TRUE(wxSetWorkingDirectory(StageDir()));
        ASSERT_TRUE(zarnu::test::InstallWindowsTools());
        ASSERT_TRUE(platform::InstallStandInTools(StageDir() + "/platform-tools"));
        m_base = Root() + "/pkgbase";
        ASSERT_TRUE(platform::MakeFolders(m_base + "/resources"));
        SetUpdatePreferences("PkgBaseLocation", m_base);
        m_manage = m_base + "/resources";
        m_window = new UpdaterWindow(nullptr);
    }

    void TearDown() override
    {
        StopClient();
        if (m_window) {
            RunEventLoopUntil([&] { return !Access::InstallerRunning(*m_window); }, 60000);
            m_window->Destroy();
            RunEventLoopFor(30);
        }
        // A report thread still sending when the program ends would log during static
        // destruction.
        EXPECT_TRUE(RunEventLoopUntil([] { return !DataReporter::IsReportingInProgress(); }, 30000));
    }

    static void InstallImages() { zarnu::test::InstallShippedImages(); }

    // A product of the check result whose download folder holds the demo package and its
    // definition, with its row in the window.
    ProductRow* AddDemoProduct(const wxString& demo, const wxString& shortName, int packageId, bool placeFile = true)
    {
        Product product;
        product.SetShortName(shortName);
        product.SetName(demo);  // also the default name of its package key
        product.SetProductId(wxString::Format("%d", packageId + 1000));
        product.SetPackageId(packageId);
        product.SetModuleStandardName(demo);
        product.SetAvailableVersion("2.0");
        product.SetPackageFileName(demo + ".exe");
        product.SetWorkflow(WORKFLOW_INSTALL);
        product.SetUninstallSeparately(true);  // the update check reads it from "sep_uninstall"
        const wxString folder = Root() + "/downloads/" + shortName + "/2.0";
        EXPECT_TRUE(platform::MakeFolders(folder));
        product.SetDownloadFolder(folder);
        if (placeFile) {
            const wxString source = SourceDir() + "/demo/release/pkg/" + demo;
            EXPECT_TRUE(WriteTextFile(folder + "/" + demo + ".exe", ReadTextFile(source + "/" + demo + ".exe")));
            EXPECT_TRUE(WriteTextFile(folder + "/config.xml", ReadTextFile(source + "/config.xml")));
            product.SetMd5(GetFileMD5(folder + "/" + demo + ".exe"));
            product.SetDefinitionSha256(wxString::FromUTF8(Sha256OfFile(folder + "/config.xml")));
        }
        Product& kept = Access::Result(*m_window).AddProduct(product);
        int download = -1;
        m_window->CreateProductRow(kept, ExtensionModels(), true, download);
        return Row(packageId);
    }

    ProductRow* Row(int packageId) const
    {
        for (ProductRow* row : m_window->GetRows())
            if (row->GetPackageId() == packageId)
                return row;
        return nullptr;
    }

    // The state of the package's row; -1 when the window shows no row for it.
    int RowState(int packageId) const
    {
        ProductRow* row = Row(packageId);
        return row ? row->GetOperationState() : -1;
    }

    Product* ProductOf(int packageId) { return Access::Result(*m_window).FindProductByPackageId(packageId); }

    // The record of a product offered at 2.0 as the check leaves it with `installed` ("" when not).
    static void MarkInstalled(Product& product, const char* installed)
    {
        product.SetInstalledVersion(installed);
        product.SetWorkflow(!*installed                         ? WORKFLOW_INSTALL
                            : wxString(installed) == wxS("2.0") ? WORKFLOW_UP_TO_DATE
                                                                : WORKFLOW_UPDATE);
    }

    // The request a row's Install or Remove button posts, handled by the window now.
    void Request(int packageId, int id = ID_INSTALL_PACKAGE)
    {
        PackageEventData data;
        data.packageId = packageId;
        if (id == ID_INSTALL_PACKAGE)
            data.workflow = WORKFLOW_INSTALL;
        wxThreadEvent event(wxEVT_THREAD, id);
        event.SetPayload(data);
        m_window->ProcessWindowEvent(event);
    }

    void RemoveQueued(long packageId)
    {
        wxCommandEvent event(wxEVT_BUTTON, ID_REMOVE_QUEUED_OPERATION);
        event.SetInt(static_cast<int>(packageId));
        event.SetExtraLong(packageId);
        m_window->ProcessWindowEvent(event);
    }

    // Runs the loop until the installer's pass has been completed and handled.
    void WaitForCompletion(size_t completions = 1)
    {
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_events.All(ID_INSTALL_COMPLETED).size() >= completions; }, 60000));
        ASSERT_TRUE(RunEventLoopUntil([&] { return !Access::InstallerRunning(*m_window); }, 5000));
        RunEventLoopFor(30);
    }

    // The job-management client: owns "RUZ IPC Window" and journals what it receives.
    void StartClient()
    {
        std::vector<wxString> argv{StageDir() + "/platform-tools/zarnu-ipc", "client", "--count", "5"};
        ASSERT_TRUE(platform::StartProcessArgs(argv, m_client));
        ASSERT_TRUE(RunEventLoopUntil([&] { return Exists("RUZ IPC Window"); }, 10000));
    }

    bool Exists(const std::string& title)
    {
        platform::ChildProcess probe;
        std::vector<wxString> argv{StageDir() + "/platform-tools/zarnu-ipc", "exists", wxString::FromUTF8(title)};
        if (!platform::StartProcessArgs(argv, probe))
            return false;
        int exitCode = -1;
        platform::WaitForProcess(probe.pid, 5000, &exitCode, probe.output);
        platform::CloseOutput(probe.output);
        return exitCode == 0;
    }

    void StopClient()
    {
        if (m_client.pid <= 0)
            return;
        platform::SignalProcess(m_client.pid, SIGTERM);
        platform::WaitForProcess(m_client.pid, 5000, nullptr, m_client.output);
        platform::CloseOutput(m_client.output);
        m_client.pid = -1;
    }

    void ShowWindow() { ASSERT_TRUE(zarnu::test::ShowAndSettle(m_window)); }

    UpdaterWindow* m_window = nullptr;
    InstallEventRecorder m_events;
    platform::ChildProcess m_client;
    wxString m_base;
    wxString m_manage;
};

TEST_F(InstallQueueTest, InstallRunsTheRealInstallerAndTellsTheClient)
{
    ProductRow* row = AddDemoProduct("HotFolderTool", "HFT", 6100);
    ASSERT_NE(row, nullptr);
    EXPECT_GE(IndexIn(m_window->GetExploreSizer(), row), 0);
    StartClient();

    Request(6100);
    EXPECT_TRUE(Access::InstallerRunning(*m_window));
    EXPECT_FALSE(m_window->GetCheckButton()->IsEnabled());
    ASSERT_TRUE(RunEventLoopUntil([&] { return !m_events.All(ID_INSTALL_STARTED).empty(); }, 30000));
    EXPECT_EQ(Access::ActiveRow(*m_window), row);
    EXPECT_EQ(row->GetOperationState(), ROW_STATE_BUSY);
    WaitForCompletion();

    const auto status = m_events.All(ID_INSTALL_STATUS);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].data.status, 0);
    EXPECT_EQ(status[0].data.operation, OPERATION_INSTALL);
    EXPECT_TRUE(Access::Queue(*m_window).empty());
    EXPECT_TRUE(m_window->GetCheckButton()->IsEnabled());
    Product* product = ProductOf(6100);
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->GetInstallState(), INSTALL_STATE_SUCCEEDED);
    EXPECT_EQ(product->GetInstalledVersion(), "2.0");
    EXPECT_TRUE(wxFileName::FileExists(m_manage + "/HotFolderTool/uninstall.exe"));
    // The row is idle again and stands among the installed products.
    ProductRow* after = Row(6100);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->GetOperationState(), ROW_STATE_IDLE);
    EXPECT_GE(IndexIn(m_window->GetInstalledSizer(), after), 0);
    EXPECT_EQ(IndexIn(m_window->GetExploreSizer(), after), -1);
    EXPECT_FALSE(Access::RestartPending(*m_window));
    EXPECT_EQ(m_window->GetWarningDialog(), nullptr);
    EXPECT_FALSE(m_window->IsWarningPending());

    // The refresh reached the job-management client.
    ASSERT_TRUE(RunEventLoopUntil([] { return !ReceivedByClient().empty(); }, 5000));
    const auto received = ReceivedByClient();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].find("RefreshInstalledApps"), std::string::npos) << received[0];
}

// The developer override makes the installer show each command before it runs it; the
// box is shown on the window's thread while the installer waits.
TEST_F(InstallQueueTest, InstallCommandIsShownWhenTheDeveloperOverrideAsks)
{
    platform::RegKey overrides(GetHKLMRegistryPath(wxS("vyx_dev")));
    ASSERT_TRUE(overrides.Create() && overrides.SetValue(wxS("show_install_command"), wxS("1")));
    AddDemoProduct("HotFolderTool", "HFT", 6100);
    std::vector<wxString> messages;
    DialogAnswerer answerer([&](wxDialog* dialog) {
        if (auto* box = wxDynamicCast(dialog, wxMessageDialog))
            messages.push_back(box->GetMessage());
        return wxID_OK;
    });
    Request(6100);
    WaitForCompletion();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages[0].StartsWith("Will invoke command: ")) << messages[0];
    EXPECT_EQ(m_events.All(ID_INSTALL_STATUS).at(0).data.status, 0);
}

// A request while the installer runs waits in the same pass; an equal request is queued
// once; the restart the language pack suggests ends in the prompt instead of the refresh.
TEST_F(InstallQueueTest, SecondRequestWaitsAndRunsInTheSamePass)
{
    AddDemoProduct("HotFolderTool", "HFT", 6100);
    ProductRow* second = AddDemoProduct("LanguagePack", "OQV", 6101);
    ShowWindow();
    StartClient();
    {
        // Holding the queue lock keeps the new installer from taking its first entry.
        wxCriticalSectionLocker locker(Access::QueueLock(*m_window));
        Request(6100);
        ASSERT_TRUE(Access::InstallerRunning(*m_window));
        Request(6101);
        Request(6101);
        EXPECT_EQ(second->GetOperationState(), ROW_STATE_WAITING);
        ASSERT_EQ(Access::Queue(*m_window).size(), 2u);
        EXPECT_EQ(Access::Queue(*m_window)[1].operation, OPERATION_INSTALL);
        // The running front entry cannot be taken away from the installer.
        RemoveQueued(6100);
        EXPECT_EQ(Access::Queue(*m_window).size(), 2u);
    }
    WaitForCompletion();
    RunEventLoopFor(200);

    const auto status = m_events.All(ID_INSTALL_STATUS);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].data.packageId, 6100);
    EXPECT_EQ(status[1].data.packageId, 6101);
    EXPECT_EQ(status[1].data.status, 0);
    EXPECT_EQ(m_events.All(ID_INSTALL_COMPLETED).size(), 1u);
    EXPECT_EQ(RowState(6101), ROW_STATE_IDLE);

    // Restart suggested: "Restart Now" and "Restart Later", no refresh for the client.
    WarningMessageDialog* warning = m_window->GetWarningDialog();
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->GetTitleText()->GetLabel(), "Restart required");
    EXPECT_EQ(Unwrapped(warning->GetMessageText()->GetLabel()),
              "Please restart your computer for the applied changes to take effect.");
    EXPECT_EQ(warning->GetFirstButton()->GetLabel(), "Restart Now");
    EXPECT_TRUE(warning->GetSecondButton()->IsShown());
    EXPECT_EQ(warning->GetSecondButton()->GetLabel(), "Restart Later");
    EXPECT_TRUE(ReceivedByClient().empty());
}

TEST_F(InstallQueueTest, RemovingAWaitingOperationTakesItOutOfThePass)
{
    AddDemoProduct("HotFolderTool", "HFT", 6100);
    AddDemoProduct("LanguagePack", "OQV", 6101);
    {
        wxCriticalSectionLocker locker(Access::QueueLock(*m_window));
        Request(6100);
        Request(6101);
        ASSERT_EQ(Access::Queue(*m_window).size(), 2u);
        RemoveQueued(6101);
        ASSERT_EQ(Access::Queue(*m_window).size(), 1u);
        EXPECT_EQ(Access::Queue(*m_window).front().packageId, 6100);
    }
    WaitForCompletion();
    const auto status = m_events.All(ID_INSTALL_STATUS);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].data.packageId, 6100);
    EXPECT_FALSE(platform::RegKey(kPackageKey + "LanguagePack").Exists());
    EXPECT_EQ(m_window->GetWarningDialog(), nullptr);
}

// Without a running installer: the first entry of the package goes, a map without a
// package id counts as 0, an id that is not queued changes nothing.
TEST_F(InstallQueueTest, RemoveQueuedOperationErasesTheFirstMatch)
{
    auto entry = [](int id, int operation) {
        PackageEventData data;
        if (id >= 0)
            data.packageId = id;
        data.operation = operation;
        return data;
    };
    struct Case {
        long remove;
        std::vector<int> remainingOperations;
    };
    const std::vector<Case> cases = {
        {2, {1, 3, 4}},     // the first of the two entries of package 2
        {9, {1, 2, 3, 4}},  // not queued
        {0, {1, 2, 3}},     // the entry without a package id
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remove);
        auto& queue = Access::Queue(*m_window);
        queue = {entry(1, 1), entry(2, 2), entry(2, 3), entry(-1, 4)};
        RemoveQueued(c.remove);
        std::vector<int> operations;
        for (const PackageEventData& data : queue)
            operations.push_back(data.operation);
        EXPECT_EQ(operations, c.remainingOperations);
    }
    Access::Queue(*m_window).clear();
}

TEST_F(InstallQueueTest, UninstallAsksAndQueuesTheChosenPreferences)
{
    ProductRow* row = AddDemoProduct("HotFolderTool", "HFT", 6100);
    Request(6100);
    WaitForCompletion();
    ASSERT_TRUE(platform::RegKey(kPackageKey + "HotFolderTool").Exists());
    // Another package stays, so the manager does too: the ordinary question (the last
    // product's is ARemovalAskedWhileAnotherWaitsIsAskedAsTheLastOne's).
    platform::RegKey keeper(kPackageKey + "Keeper");
    ASSERT_TRUE(keeper.Create(true));
    ASSERT_TRUE(keeper.SetValue(wxS("short_name"), wxS("KPR")));
    ASSERT_TRUE(keeper.SetValue(wxS("version"), wxS("1.0")));

    // The package key holds no "preferences": no check box; "No" leaves nothing queued.
    std::vector<wxString> texts, questions;
    size_t boxes = 99;
    {
        DialogAnswerer answerer([&](wxDialog* dialog) {
            texts.push_back(dialog->GetTitle());
            boxes = CheckBoxesOf(dialog).size();
            for (wxWindow* child : dialog->GetChildren())
                if (auto* text = wxDynamicCast(child, wxStaticText))
                    if (text->GetLabel().StartsWith("Are you sure")) {
                        wxString question = text->GetLabel();
                        question.Replace("\n", " ");  // wrapped to the dialog's width
                        questions.push_back(question);
                    }
            return wxID_CANCEL;
        });
        Request(6100, ID_UNINSTALL_PACKAGE);
        EXPECT_EQ(answerer.shown, 1);
    }
    EXPECT_EQ(texts, std::vector<wxString>{"Confirm"});
    // The question names the application.
    EXPECT_EQ(questions.size(), 1u);
    for (const wxString& question : questions)
        EXPECT_EQ(question, "Are you sure you want to uninstall " + ProductOf(6100)->GetName() + "?");
    EXPECT_EQ(boxes, 0u);
    EXPECT_TRUE(Access::Queue(*m_window).empty());
    EXPECT_FALSE(Access::InstallerRunning(*m_window));
    EXPECT_EQ(RowState(6100), ROW_STATE_IDLE);

    // With "preferences" in the key the box is offered; ticked and confirmed, the
    // uninstall is queued with DELETE_PREF 1 and runs.
    platform::RegKey key(kPackageKey + "HotFolderTool");
    ASSERT_TRUE(key.SetValue(wxS("preferences"), wxS("1")));
    {
        DialogAnswerer answerer([&](wxDialog* dialog) {
            const auto found = CheckBoxesOf(dialog);
            EXPECT_EQ(found.size(), 1u);
            for (wxCheckBox* box : found) {
                EXPECT_EQ(box->GetLabel().Strip(wxString::both), "Delete saved preferences.");
                box->SetValue(true);
            }
            return wxID_OK;
        });
        wxCriticalSectionLocker locker(Access::QueueLock(*m_window));
        Request(6100, ID_UNINSTALL_PACKAGE);
        ASSERT_EQ(Access::Queue(*m_window).size(), 1u);
        const PackageEventData queued = Access::Queue(*m_window).front();
        EXPECT_EQ(queued.operation, OPERATION_UNINSTALL);
        EXPECT_EQ(queued.deletePreferences, 1);
    }
    WaitForCompletion(2);
    const auto status = m_events.All(ID_INSTALL_STATUS);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[1].data.operation, OPERATION_UNINSTALL);
    EXPECT_EQ(status[1].data.status, 0);
    EXPECT_FALSE(wxFileName::DirExists(m_manage + "/HotFolderTool"));
    (void)row;
}

// Requests that stop before the queue: missing installation resources, a package that
// cannot go on its own, a package file that is not there (the user declines the download).
TEST_F(InstallQueueTest, RequestsThatCannotRunAreDroppedWithTheirMessage)
{
    AddDemoProduct("HotFolderTool", "HFT", 6100);  // not installed: no package key
    AddDemoProduct("LanguagePack", "OQV", 6101);
    ProductOf(6101)->SetInstalledVersion("2.0");  // installed, but removed only with another product
    ProductOf(6101)->SetWorkflow(WORKFLOW_UP_TO_DATE);
    ProductOf(6101)->SetUninstallSeparately(false);
    AddDemoProduct("PrintDriver", "PDR", 6102, /*placeFile=*/false);

    struct Case {
        int packageId;
        int id;
        wxString message;
    };
    const std::vector<Case> cases = {
        {6100, ID_UNINSTALL_PACKAGE,
         "Installation resources are missing. Zarnu Software Manager will not be able to manage installed package."},
        {6101, ID_UNINSTALL_PACKAGE,
         "If you want to uninstall Zarnu Skarnel Suite, you must uninstall Zarnu "
         "Tessaline Package instead."},
        {6102, ID_INSTALL_PACKAGE, "The installer package is not present in your system. Do you wish to download?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<wxString> messages;
        {
            DialogAnswerer answerer([&](wxDialog* dialog) {
                if (auto* box = wxDynamicCast(dialog, wxMessageDialog))
                    messages.push_back(box->GetMessage());
                return c.id == ID_INSTALL_PACKAGE ? wxID_NO : wxID_OK;
            });
            Request(c.packageId, c.id);
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].StartsWith(c.message)) << messages[0];
        EXPECT_TRUE(Access::Queue(*m_window).empty());
        EXPECT_FALSE(Access::InstallerRunning(*m_window));
        EXPECT_EQ(RowState(c.packageId), ROW_STATE_IDLE);
    }
    // An unknown package id is dropped without a word.
    DialogAnswerer none([](wxDialog*) { return wxID_OK; });
    Request(4242);
    EXPECT_EQ(none.shown, 0);
    EXPECT_TRUE(Access::Queue(*m_window).empty());
}

// The removals of the shared plans (OperationPlanCases.h) through the window, one Remove click
// per product named: the window asks its question exactly where the engine's plan runs, tells
// the product that another requires, and the missing resources for anything else.
TEST_F(InstallQueueTest, TheWindowPresentsTheSharedPlansOfRemovals)
{
    AddDemoProduct("HotFolderTool", "HFT", 7001);
    AddDemoProduct("PrintDriver", "PDR", 7002);
    for (const zarnu::test::PlanCase& c : zarnu::test::kPlanCases) {
        if (std::string(c.command) != "remove")
            continue;
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(zarnu::test::SetUpPlanMachine(c));
        for (const auto& [packageId, installed] : {std::pair{7001, c.hftInstalled}, std::pair{7002, c.pdrInstalled}})
            MarkInstalled(*ProductOf(packageId), installed);
        ProductOf(7002)->SetUninstallSeparately(!c.pdrRequiredByAnother);
        for (size_t i = 0; i < c.ids.size(); ++i) {
            SCOPED_TRACE(c.ids[i]);
            std::vector<wxString> boxes;
            std::vector<Question> asked;
            {
                DialogAnswerer answerer([&](wxDialog* dialog) {
                    if (auto* box = wxDynamicCast(dialog, wxMessageDialog))
                        boxes.push_back(box->GetMessage());
                    else
                        asked.push_back(QuestionOf(dialog));
                    return wxID_CANCEL;
                });
                Request(c.ids[i] == "HFT" ? 7001 : 7002, ID_UNINSTALL_PACKAGE);
            }
            // Removed on its own, the product is the last one when the other is not installed
            // and no other package stays: the manager goes too, and Return must not say yes.
            const bool last = !*(c.ids[i] == "HFT" ? c.pdrInstalled : c.hftInstalled) && !c.otherPackageLeft;
            switch (c.verdicts[i]) {
            case PlanVerdict::Runs:
                ASSERT_EQ(asked.size(), 1u);
                EXPECT_EQ(asked[0].text.Contains("Zarnu Software Manager then uninstalls itself too, and the "
                                                 "computer must restart."),
                          last)
                    << asked[0].text;
                EXPECT_EQ(asked[0].defaultAnswer, last ? wxID_CANCEL : wxID_OK);
                EXPECT_TRUE(boxes.empty());
                break;
            case PlanVerdict::RequiredByAnother:
                EXPECT_TRUE(asked.empty());
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_TRUE(boxes[0].Contains("you must uninstall")) << boxes[0];
                break;
            default:
                EXPECT_TRUE(asked.empty());
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_TRUE(boxes[0].StartsWith("Installation resources are missing")) << boxes[0];
                break;
            }
            EXPECT_TRUE(Access::Queue(*m_window).empty());
        }
    }
}

// Two removals asked one after the other: the second, asked while the first still waits in
// the queue, leaves nothing installed once the queue ends. Its question says that the manager
// goes too and the computer restarts, and its default keeps the product.
TEST_F(InstallQueueTest, ARemovalAskedWhileAnotherWaitsIsAskedAsTheLastOne)
{
    AddDemoProduct("HotFolderTool", "HFT", 6100);
    AddDemoProduct("LanguagePack", "OQV", 6101);
    Request(6100);
    WaitForCompletion();
    Request(6101);
    WaitForCompletion(2);
    ASSERT_TRUE(platform::RegKey(kPackageKey + "HotFolderTool").Exists());
    ASSERT_TRUE(platform::RegKey(kPackageKey + "LanguagePack").Exists());

    std::vector<Question> asked;
    {
        DialogAnswerer answerer([&](wxDialog* dialog) {
            asked.push_back(QuestionOf(dialog));
            return asked.size() == 1 ? wxID_OK : wxID_CANCEL;
        });
        // The installer thread waits for the lock: the first removal stays in the queue.
        wxCriticalSectionLocker locker(Access::QueueLock(*m_window));
        Request(6100, ID_UNINSTALL_PACKAGE);
        ASSERT_EQ(Access::Queue(*m_window).size(), 1u);
        Request(6101, ID_UNINSTALL_PACKAGE);
        EXPECT_EQ(Access::Queue(*m_window).size(), 1u) << "the second removal was cancelled";
    }
    WaitForCompletion(3);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].text, "Are you sure you want to uninstall HotFolderTool?");
    EXPECT_EQ(asked[0].defaultAnswer, wxID_OK);
    EXPECT_EQ(asked[1].text, "Uninstalling LanguagePack leaves no product installed: Zarnu Software Manager then "
                             "uninstalls itself too, and the computer must restart. Are you sure you want to "
                             "uninstall LanguagePack?");
    EXPECT_EQ(asked[1].defaultAnswer, wxID_CANCEL);
    EXPECT_FALSE(platform::RegKey(kPackageKey + "HotFolderTool").Exists());
    EXPECT_TRUE(platform::RegKey(kPackageKey + "LanguagePack").Exists());
    EXPECT_TRUE(platform::ReadJournal("reboot").empty());
}

// The installations of the shared plans (OperationPlanCases.h) through the window: a row
// offers Install exactly where the engine's plan runs; an offer that a hold keeps back, of an
// installed product or a missing one, has no Install, says why, and its download and its
// installation are refused whoever asks for them.
TEST_F(InstallQueueTest, TheWindowPresentsTheSharedPlansOfInstallations)
{
    AddDemoProduct("HotFolderTool", "HFT", 7001);
    AddDemoProduct("PrintDriver", "PDR", 7002);
    for (const zarnu::test::PlanCase& c : zarnu::test::kPlanCases) {
        if (std::string(c.command) != "install")
            continue;
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(zarnu::test::SetUpPlanMachine(c));
        for (size_t i = 0; i < c.ids.size(); ++i) {
            SCOPED_TRACE(c.ids[i]);
            const bool driver = c.ids[i] == "PDR";
            const int packageId = driver ? 7002 : 7001;
            const char* installed = driver ? c.pdrInstalled : c.hftInstalled;
            // The record as the check leaves it on this machine, and its row made again.
            Product& product = *ProductOf(packageId);
            MarkInstalled(product, installed);
            ApplyHold(product, driver ? zarnu::test::PlanHoldPolicy(c) : HoldPolicy());
            int download = -1;
            m_window->CreateProductRow(product, ExtensionModels(), true, download);
            ProductRow* row = Row(packageId);
            ASSERT_NE(row, nullptr);
            const RowLook& look = row->GetLook();
            if (c.verdicts[i] == PlanVerdict::Runs) {
                EXPECT_TRUE(look.actionShown);
                EXPECT_EQ(look.actionLabel, *installed ? "Update" : "Install");
                continue;
            }
            ASSERT_EQ(c.verdicts[i], PlanVerdict::Held);
            EXPECT_FALSE(look.actionShown) << look.actionLabel;
            EXPECT_TRUE(look.versionText.Contains("Held by your administrator")) << look.versionText;
            EXPECT_TRUE(look.versionText.Contains("2.0 available")) << look.versionText;
            // Nor does a request from elsewhere (a launch request, a retry, a replay) fetch or
            // install it.
            EXPECT_EQ(m_window->DownloadUpdate(false, packageId), -1);
            EXPECT_FALSE(m_window->IsBusy());
            Request(packageId);
            EXPECT_TRUE(Access::Queue(*m_window).empty());
            EXPECT_FALSE(Access::InstallerRunning(*m_window));
        }
    }
}

// A failed operation: the row is idle again, the product failed, and (no forced restart)
// the lists are refreshed and the client is told. A package that no longer matches its digest
// is refused before it runs, and the window keeps that cause for when it is seen.
TEST_F(InstallQueueTest, FailedInstallResetsTheRowAndStillRefreshes)
{
    AddDemoProduct("HotFolderTool", "HFT", 6100);
    ProductOf(6100)->SetMd5("00000000000000000000000000000000");
    StartClient();
    Request(6100);
    WaitForCompletion();
    const auto status = m_events.All(ID_INSTALL_STATUS);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].data.status, -1);
    EXPECT_FALSE(m_events.All(ID_INSTALL_COMPLETED).at(0).queueEnd.succeeded);
    ASSERT_NE(ProductOf(6100), nullptr);
    EXPECT_EQ(ProductOf(6100)->GetInstallState(), INSTALL_STATE_FAILED);
    EXPECT_EQ(RowState(6100), ROW_STATE_IDLE);
    EXPECT_EQ(status[0].data.refusal, InstallRefusal::Digest);
    EXPECT_EQ(m_window->GetWarningDialog(), nullptr) << "the window is not on screen";
    EXPECT_TRUE(m_window->IsWarningPending());
    ASSERT_TRUE(RunEventLoopUntil([] { return !ReceivedByClient().empty(); }, 5000));
    EXPECT_NE(ReceivedByClient()[0].find("RefreshInstalledApps"), std::string::npos);
}

// The window's Install runs the checked copy: the package swapped in the download folder once
// the copy is made installs the genuine one; a definition changed after its download fails
// the package before anything runs, and the window says why in vyx's words. No copy is left
// either way.
TEST_F(InstallQueueTest, TheWindowInstallsOnlyTheCheckedCopy)
{
    const wxString marker = Root() + "/planted-ran";
    const std::string planted = std::string("#!/bin/sh\ntouch '") + marker.utf8_str().data() + "'\n";
    struct Case {
        const char* name;
        bool swapAtTheCopy;  // else config.xml is changed before the installation
        bool installed;
    };
    int id = 6100;
    ShowWindow();
    for (const Case& c : {Case{"config.xml changed after its download", false, false},
                          Case{"swapped once the copy is made", true, true}}) {
        SCOPED_TRACE(c.name);
        m_window->CloseWarningMessageWindow();
        m_events.events.clear();
        ++id;
        ASSERT_NE(AddDemoProduct("HotFolderTool", wxString::Format("HF%d", id % 10), id), nullptr);
        const wxString folder = ProductOf(id)->GetDownloadFolder();
        if (c.swapAtTheCopy)
            SetInstallationCopyMadeHookForTesting([&](const wxString&) {
                WriteTextFile(folder + "/HotFolderTool.exe", planted);
                WriteTextFile(folder + "/config.xml", "<modules/>");
            });
        else
            ASSERT_TRUE(WriteTextFile(folder + "/config.xml", ReadTextFile(folder + "/config.xml") + "<!-- -->"));
        Request(id);
        WaitForCompletion();
        SetInstallationCopyMadeHookForTesting(nullptr);
        const auto completed = m_events.All(ID_INSTALL_COMPLETED).at(0);
        EXPECT_EQ(completed.queueEnd.succeeded, c.installed) << completed.text;
        EXPECT_EQ(ProductOf(id)->GetInstallState(), c.installed ? INSTALL_STATE_SUCCEEDED : INSTALL_STATE_FAILED);
        EXPECT_EQ(wxFileName::FileExists(m_manage + "/HotFolderTool/uninstall.exe"), c.installed);
        const auto status = m_events.All(ID_INSTALL_STATUS).at(0);
        WarningMessageDialog* warning = m_window->GetWarningDialog();
        if (!c.installed) {
            const wxString cause = "the package definition does not match the one checked at its download";
            EXPECT_NE(completed.text.Find(cause), wxNOT_FOUND) << completed.text;
            EXPECT_EQ(status.data.refusal, InstallRefusal::Digest);
            ASSERT_NE(warning, nullptr);
            EXPECT_EQ(warning->GetTitleText()->GetLabel(), "Installation failed.");
            EXPECT_EQ(Unwrapped(warning->GetMessageText()->GetLabel()),
                      "HotFolderTool: " + cause + "; the package is not installed");
        } else {
            EXPECT_EQ(status.data.refusal, InstallRefusal::None);
            EXPECT_EQ(warning, nullptr);
        }
        EXPECT_FALSE(wxFileName::FileExists(marker)) << "the planted package ran";
        EXPECT_EQ(wxFindFirstFile(InstallationCopyParent() + "/installation-*", wxDIR), wxString());
        EXPECT_EQ(RowState(id), ROW_STATE_IDLE);
    }
}

// The print driver forces a restart: only "Restart Now", whether it installed or failed.
TEST_F(InstallQueueTest, ForcedRestartOffersOnlyRestartNow)
{
    // The failure first: it leaves no package key behind for the installation after it.
    for (const bool fail : {true, false}) {
        SCOPED_TRACE(fail ? "failed" : "succeeded");
        m_window->CloseWarningMessageWindow();
        m_events.events.clear();
        ASSERT_TRUE(platform::MakeFolders(m_manage));
        SetUpdatePreferences("PkgBaseLocation", m_base);
        if (fail)
            ASSERT_TRUE(WriteTextFile(Root() + "/demo-fail-PrintDriver", "1"));
        else
            ASSERT_TRUE(wxRemoveFile(Root() + "/demo-fail-PrintDriver"));
        const int packageId = fail ? 6401 : 6400;
        AddDemoProduct("PrintDriver", fail ? "PDF" : "PDR", packageId);
        ShowWindow();
        StartClient();
        Request(packageId);
        WaitForCompletion();
        EXPECT_EQ(m_events.All(ID_INSTALL_COMPLETED).at(0).queueEnd.restartLevel, RESTART_FORCED);
        WarningMessageDialog* warning = m_window->GetWarningDialog();
        ASSERT_NE(warning, nullptr);
        EXPECT_EQ(warning->GetTitleText()->GetLabel(), "Restart required");
        EXPECT_EQ(Unwrapped(warning->GetMessageText()->GetLabel()),
                  fail ? "Installation has failed. You must restart your computer in order to continue."
                       : "Please restart your computer for the applied changes to take effect.");
        EXPECT_EQ(warning->GetFirstButton()->GetLabel(), "Restart Now");
        EXPECT_FALSE(warning->GetSecondButton()->IsShown());
        RunEventLoopFor(100);
        EXPECT_TRUE(ReceivedByClient().empty());
        StopClient();
    }
}

// After a check that failed for lack of a connection, a product whose operation succeeded
// is dropped: its row goes, and so does its record once the installer has ended.
TEST_F(InstallQueueTest, SuccessAfterALostConnectionDropsTheProduct)
{
    ProductRow* row = AddDemoProduct("HotFolderTool", "HFT", 6100);
    ASSERT_NE(row, nullptr);
    wxWindow* panel = row->GetView();  // the row itself goes
    Access::SetConnectionLost(*m_window, true);
    Request(6100);
    WaitForCompletion();
    EXPECT_EQ(m_events.All(ID_INSTALL_STATUS).at(0).data.status, 0);
    EXPECT_EQ(Row(6100), nullptr);
    EXPECT_EQ(Access::ActiveRow(*m_window), nullptr);
    EXPECT_EQ(ProductOf(6100), nullptr);
    EXPECT_EQ(IndexIn(m_window->GetExploreSizer(), panel), -1);
    EXPECT_EQ(IndexIn(m_window->GetInstalledSizer(), panel), -1);
}

// Progress: a lower percent without text leaves the gauge; text or -1 always passes.
TEST_F(InstallQueueTest, ProgressNeverMovesTheGaugeBackWithoutText)
{
    ProductRow* row = AddDemoProduct("HotFolderTool", "HFT", 6100);
    auto post = [&](int id, long percent, const wxString& text, PackageEventData data = {}) {
        wxThreadEvent event(wxEVT_THREAD, id);
        if (id == ID_INSTALL_PROGRESS) {
            ProgressEventData progress;
            progress.packageId = 6100;
            progress.percent = static_cast<int>(percent);
            event.SetPayload(progress);
        } else {
            event.SetPayload(data);
        }
        event.SetString(text);
        m_window->ProcessWindowEvent(event);
    };
    // No active row yet: nothing happens.
    post(ID_INSTALL_PROGRESS, 40, "x");
    PackageEventData started;
    started.packageId = 6100;
    started.operation = OPERATION_INSTALL;
    post(ID_INSTALL_STARTED, 0, "", started);
    ASSERT_EQ(Access::ActiveRow(*m_window), row);
    EXPECT_EQ(row->GetOperationState(), ROW_STATE_BUSY);
    post(ID_INSTALL_PROGRESS, 50, "");
    EXPECT_EQ(row->GetGaugeValue(), 50);
    post(ID_INSTALL_PROGRESS, 30, "");
    EXPECT_EQ(row->GetGaugeValue(), 50);
    post(ID_INSTALL_PROGRESS, 30, "Installing...");
    EXPECT_EQ(row->GetGaugeValue(), 30);
    post(ID_INSTALL_PROGRESS, 70, "");
    EXPECT_EQ(row->GetGaugeValue(), 70);
}

// A product dropped after a lost connection whose restart prompt left the list as it was:
// a newer result brings a record with the same package id, and the next refresh must not
// drop that record, which its new row points at.
TEST_F(InstallQueueTest, ADroppedProductDropsOnlyItsOwnRecord)
{
    AddDemoProduct("PrintDriver", "PDR", 6400);  // asks for a restart: no refresh follows
    ShowWindow();                                // the prompt shows on the window
    Access::SetConnectionLost(*m_window, true);
    Request(6400);
    WaitForCompletion();
    ASSERT_EQ(m_events.All(ID_INSTALL_STATUS).at(0).data.status, 0);
    ASSERT_NE(m_window->GetWarningDialog(), nullptr) << "the restart prompt";
    m_window->CloseWarningMessageWindow();  // "Restart Later"
    EXPECT_EQ(Row(6400), nullptr);

    Access::SetConnectionLost(*m_window, false);
    Access::StartNewResult(*m_window);
    ASSERT_TRUE(platform::MakeFolders(m_manage));
    SetUpdatePreferences("PkgBaseLocation", m_base);
    ProductRow* fresh = AddDemoProduct("PrintDriver", "PDR", 6400, false);
    ASSERT_NE(fresh, nullptr);
    const Product* record = ProductOf(6400);
    ASSERT_EQ(fresh->GetProduct(), record);
    // A failed pass refreshes the list even with a restart pending.
    AddDemoProduct("HotFolderTool", "HFT", 6100);
    ProductOf(6100)->SetMd5("00000000000000000000000000000000");

    m_events.events.clear();
    Request(6100);
    WaitForCompletion();
    ASSERT_FALSE(m_events.All(ID_INSTALL_COMPLETED).at(0).queueEnd.succeeded);
    // No restart prompt: this pass refreshes the list, and its refusal says why.
    ASSERT_NE(m_window->GetWarningDialog(), nullptr);
    EXPECT_EQ(m_window->GetWarningDialog()->GetTitleText()->GetLabel(), "Installation failed.");
    ASSERT_EQ(ProductOf(6400), record) << "the new record stays";
    ASSERT_NE(Row(6400), nullptr);
    EXPECT_EQ(Row(6400)->GetProduct(), record);
    EXPECT_EQ(Row(6400)->GetShortName(), "PDR");
}

// A whole pass that succeeded at restart level 0 still asks for the restart when the
// system has one pending; without one it refreshes the list.
TEST_F(InstallQueueTest, SuccessAtLevelZeroAsksForARestartTheSystemHasPending)
{
    AddDemoProduct("HotFolderTool", "HFT", 6100);
    for (const bool pending : {true, false}) {
        SCOPED_TRACE(pending ? "restart pending" : "none pending");
        m_window->CloseWarningMessageWindow();
        platform::RegKey runOnce(GetHKCURegistryPath(wxS("Microsoft\\Windows\\CurrentVersion\\RunOnce")));
        if (pending) {
            ASSERT_TRUE(runOnce.Create());
            ASSERT_TRUE(runOnce.SetValue(wxS("VUNTReboot"), wxS("1")));
        } else {
            ASSERT_TRUE(runOnce.DeleteValue(wxS("VUNTReboot")));
        }
        ShowWindow();
        StartClient();
        wxThreadEvent completed(wxEVT_THREAD, ID_INSTALL_COMPLETED);
        completed.SetPayload(InstallQueueEventData());
        m_window->ProcessWindowEvent(completed);
        WarningMessageDialog* warning = m_window->GetWarningDialog();
        if (pending) {
            ASSERT_NE(warning, nullptr);
            EXPECT_EQ(warning->GetTitleText()->GetLabel(), "Restart required");
            EXPECT_EQ(warning->GetFirstButton()->GetLabel(), "Restart Now");
            EXPECT_TRUE(warning->GetSecondButton()->IsShown());
            EXPECT_EQ(warning->GetSecondButton()->GetLabel(), "Restart Later");
            RunEventLoopFor(100);
            EXPECT_TRUE(ReceivedByClient().empty()) << "no refresh behind the prompt";
        } else {
            EXPECT_EQ(warning, nullptr);
            ASSERT_TRUE(RunEventLoopUntil([] { return !ReceivedByClient().empty(); }, 5000)) << "the refresh";
        }
        StopClient();
    }
}

// A restart one operation of a queue reported stays pending when the next one reports
// none.
TEST_F(InstallQueueTest, RestartOfOneOperationSurvivesTheNextOne)
{
    AddDemoProduct("HotFolderTool", "HFT", 6100);
    AddDemoProduct("LanguagePack", "OQV", 6101);
    auto status = [&](int packageId, int restart) {
        wxThreadEvent event(wxEVT_THREAD, ID_INSTALL_STATUS);
        PackageEventData data;
        data.packageId = packageId;
        data.status = 0;
        data.operation = OPERATION_INSTALL;
        data.restart = restart;
        event.SetPayload(data);
        m_window->ProcessWindowEvent(event);
    };
    EXPECT_FALSE(Access::RestartPending(*m_window));
    status(6100, 1);
    EXPECT_TRUE(Access::RestartPending(*m_window));
    status(6101, 0);
    EXPECT_TRUE(Access::RestartPending(*m_window)) << "the later operation's none replaced the restart";
}

}  // namespace
