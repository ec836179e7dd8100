#pragma once
// Every test case runs in a fresh platform root with its own HOME and XDG folders,
// so nothing a test does reaches the real machine or another test.
#include <functional>
#include <memory>
#include <string>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/string.h>

namespace zarnu::test {

// The current test case's root folder.
wxString Root();

// A folder name for one server's own files (port file, log, settings) that no other server
// of this process has: <root>/<name>-<pid>-<n>, under /tmp outside a test case. Not made.
wxString FreshServiceFolder(const wxString& name);

// Installs the listener that creates a fresh root before each test case and removes it
// afterwards (kept when ZARNU_KEEP_TEST_ROOT is set). Called by the test mains.
void InstallFreshRootListener();

// Routes wx logs to standard error and turns wx assertions into test failures,
// so that no message box can hang a run. Called by the test mains.
void InstallWxTestHandlers();

// Runs the wx event loop (console or GUI, whichever the test main set up) until done()
// is true or the time is up. Returns done().
bool RunEventLoopUntil(const std::function<bool()>& done, int timeoutMs = 10000);
// Runs the event loop for a fixed time.
void RunEventLoopFor(int milliseconds);

// One event loop, active for a whole worker-thread test: a thread that posts an event
// wakes the active loop, which must not be a short-lived one that is gone by then.
class ActiveEventLoop {
public:
    ActiveEventLoop() : m_loop(wxTheApp->GetTraits()->CreateEventLoop()), m_activator(m_loop.get()) {}
    ActiveEventLoop(const ActiveEventLoop&) = delete;
    ActiveEventLoop& operator=(const ActiveEventLoop&) = delete;

private:
    std::unique_ptr<wxEventLoopBase> m_loop;
    wxEventLoopActivator m_activator;  // ends before the loop goes
};

}  // namespace zarnu::test
