#pragma once
// The application object under test. The test main runs its own wxApp; each test case
// makes a TestApp the library's application instance for its run (events queued to
// wxTheApp, the tray icon's pass-on and the app's timers then reach it) and puts the
// test main's app back afterwards. One test case per process, so nothing outlives it.
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/dcscreen.h>
#include <wx/dcmemory.h>
#include <wx/taskbar.h>
#include <wx/testing.h>
#include <wx/utils.h>

#include "CheckSessionTestAccess.h"
#include "OperationsTestAccess.h"
#include "App.h"
#include "Logger.h"
#include "ProgramFolders.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "ShippedImages.h"
#include "UIHelpers.h"
#include "WEJTaskBarIcon.h"
#include "WEJUpdaterWindow.h"
#include "WindowTestSupport.h"
#include "platform/Facts.h"
#include "platform/Journal.h"

class WEJDownloader;
class UpdateChecker;

// The window's members that only its flows set.
struct UpdaterWindowTestAccess {
    static std::map<int, WEJDownloader*>& Downloads(UpdaterWindow& w)
    {
        return PackageOperationsTestAccess::Downloads(*w.m_operations);
    }
    static std::map<int, ProductRow*>& DownloadRows(UpdaterWindow& w) { return w.m_downloadRows; }
    static std::map<int, wxThread*>& DownloadSlots(UpdaterWindow& w)
    {
        return PackageOperationsTestAccess::DownloadSlots(*w.m_operations);
    }
    static wxCriticalSection& DownloadLock(UpdaterWindow& w)
    {
        return PackageOperationsTestAccess::DownloadLock(*w.m_operations);
    }
    static wxTimer* ExitWaitTimer(UpdaterWindow& w) { return w.m_exitWaitTimer; }
    static int ExitWaitTicks(UpdaterWindow& w) { return w.m_exitWaitTicks; }
    static bool RestartPending(UpdaterWindow& w) { return w.m_operations->IsRestartPending(); }
    static bool DownloadCommandSent(UpdaterWindow& w) { return w.m_operations->WasCommandSent(); }
    static bool AutomaticCheck(UpdaterWindow& w) { return w.m_checkSession.IsAutomatic(); }
    static int SignInPackage(UpdaterWindow& w) { return w.m_signInPackageId; }
    static bool SignInRunning(UpdaterWindow& w) { return w.m_signInRunning; }
    static void SetCheckRunning(UpdaterWindow& w, bool running)
    {
        CheckSessionTestAccess::SetRunning(w.m_checkSession, running);
    }
};

namespace apptest {

// UpdaterApp with its state open to the tests, and a main loop that only counts the
// requests to leave it (the test main's loop runs the events).
class TestApp : public UpdaterApp {
public:
    using UpdaterApp::CheckOperatingSystemVersion;
    using UpdaterApp::EndStartup;
    using UpdaterApp::IsStartAtLoginDisabled;
    using UpdaterApp::m_installCrashHandler;
    using UpdaterApp::m_launchMode;
    using UpdaterApp::m_locale;
    using UpdaterApp::m_starting;
    using UpdaterApp::m_taskBarIcon;
    using UpdaterApp::m_uninstallCrashHandler;
    using UpdaterApp::m_window;
    using UpdaterApp::RemoveStaleProcessFolders;
    using UpdaterApp::RepairVCRuntimeIfNeeded;
    using UpdaterApp::TakeSingleInstanceLock;

    void ExitMainLoop() override { ++exitMainLoopCalls; }
    int exitMainLoopCalls = 0;

    // The end of the session's last step (the library's clean-up and the end of the
    // process) only counts, and runs onSessionEnd to look at the state at that moment.
    void EndProcessAtSessionEnd(bool cleanUp) override
    {
        ++sessionEndCalls;
        sessionEndCleanedUp = cleanUp;
        if (onSessionEnd)
            onSessionEnd();
    }
    int sessionEndCalls = 0;
    bool sessionEndCleanedUp = false;
    std::function<void()> onSessionEnd;
};

// Lines of the current process's log file.
inline std::string LogText()
{
    return zarnu::test::ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

// Every log file of the user data folder (the test process's and its children's).
inline std::string AllLogText()
{
    std::string text;
    wxArrayString files;
    const wxString folder = GetUserDataFolderPath() + "/Logs";
    if (wxFileName::DirExists(folder))
        wxDir::GetAllFiles(folder, &files, "*.log", wxDIR_FILES);
    files.Sort();
    for (const wxString& file : files)
        text += zarnu::test::ReadTextFile(file);
    return text;
}

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

inline size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

inline std::vector<std::string> Journal(const std::string& kind)
{
    return platform::ReadJournal(kind);
}

// A message box as the program shows it: what it said, and the answer given.
struct SeenBox {
    int count = 0;
    wxString message, caption;
    long style = 0;
    wxWindow* parent = nullptr;
};

class AnswerMessageBox : public wxExpectModalBase<wxMessageDialog, AnswerMessageBox> {
public:
    AnswerMessageBox(SeenBox* seen, int answer) : m_seen(seen), m_answer(answer) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        // The box would be up for a moment: the windows behind it settle meanwhile.
        zarnu::test::RunEventLoopFor(100);
        ++m_seen->count;
        m_seen->message = dialog->GetMessage();
        m_seen->caption = dialog->GetTitle();
        m_seen->style = dialog->GetMessageDialogStyle();
        m_seen->parent = dialog->GetParent();
        return m_answer;
    }

private:
    SeenBox* m_seen;
    int m_answer;
};

using zarnu::test::MaybeScreenshot;

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previousApp = wxApp::GetInstance();
        m_app = new TestApp();
        wxApp::SetInstance(m_app);
    }

    void TearDown() override
    {
        // An update check that a test started reports to the tray icon from its thread:
        // it ends before the icon goes.
        if (m_app->m_window) {
            zarnu::test::RunEventLoopUntil([&] { return !m_app->m_window || !m_app->m_window->IsUpdateCheckRunning(); },
                                           30000);
            zarnu::test::RunEventLoopFor(100);
        }
        if (m_app->m_window) {
            m_app->m_window->Destroy();
            m_app->m_window = nullptr;
        }
        zarnu::test::RunEventLoopFor(30);  // deferred deletions
        if (m_app->m_taskBarIcon) {
            m_app->m_taskBarIcon->RemoveIcon();
            delete m_app->m_taskBarIcon;
            m_app->m_taskBarIcon = nullptr;
        }
        delete m_app;
        wxApp::SetInstance(m_previousApp);
    }

    // The window as the start creates it: in the staged program tree, with the program's
    // images beside this test program, given the tray icon.
    void CreateWindow(bool administrator = true)
    {
        ASSERT_TRUE(platform::SetFact("is_admin", Json::Value(administrator)));
        InstallImages();
        ASSERT_TRUE(wxSetWorkingDirectory(zarnu::test::StageDir()));
        m_app->m_taskBarIcon = new WEJTaskBarIcon();
        m_app->m_window = new UpdaterWindow(m_app->m_taskBarIcon);
    }

    static void InstallImages() { zarnu::test::InstallShippedImages(); }

    TestApp* m_app = nullptr;
    wxAppConsole* m_previousApp = nullptr;
};

}  // namespace apptest
