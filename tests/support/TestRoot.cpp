/*
 * Gives each test case its own temporary root: a gtest listener makes it before the case, points
 * HOME, the XDG folders and the platform root into it, and removes it after a passing case. Root
 * and FreshServiceFolder read that root from g_root. The file also sends wx logs and assertions
 * into the test run and drives the wx event loop from test code.
 */
#include "TestRoot.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "DesktopStandIns.h"
#include "platform/Clock.h"

namespace zarnu::test {
namespace {

wxString g_root;

void SetEnv(const char* name, const wxString& value)
{
    ::setenv(name, value.utf8_str(), 1);
}

class FreshRootListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        const char* base = std::getenv("ZARNU_TEST_TMP");
        // When ZARNU_TEST_TMP is set and non-empty, it replaces /tmp as the parent; mkdtemp fills
        // in the XXXXXX in place.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/root-XXXXXX";
        // Without a root no test can run in isolation, so the whole process stops.
        if (!::mkdtemp(pattern.data()))
            std::abort();
        g_root = wxString::FromUTF8(pattern.c_str());
        SetEnv("ZARNU_PLATFORM_ROOT", g_root);
        for (const char* sub : {"home", "xdg/cache", "xdg/data", "xdg/config", "xdg/runtime"})
            wxFileName::Mkdir(g_root + "/" + sub, 0700, wxPATH_MKDIR_FULL);
        SetEnv("HOME", g_root + "/home");
        SetEnv("XDG_CACHE_HOME", g_root + "/xdg/cache");
        SetEnv("XDG_DATA_HOME", g_root + "/xdg/data");
        SetEnv("XDG_CONFIG_HOME", g_root + "/xdg/config");
        SetEnv("XDG_RUNTIME_DIR", g_root + "/xdg/runtime");
        InstallDesktopStandIns(g_root);
        platform::ResetClock();
    }

    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        if (std::getenv("ZARNU_KEEP_TEST_ROOT") || !info.result()->Passed())
            return;  // a failed test's root is kept for a look
        wxFileName::Rmdir(g_root, wxPATH_RMDIR_RECURSIVE);
    }
};

class StderrAndFailLog : public wxLog {
protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override
    {
        fprintf(stderr, "[wx %lu] %s\n", static_cast<unsigned long>(level), static_cast<const char*>(msg.utf8_str()));
    }
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(static_cast<const char*>(file.utf8_str()), line)
        << "wx assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " " << msg.utf8_str();
}

}  // namespace

wxString Root()
{
    return g_root;
}

wxString FreshServiceFolder(const wxString& name)
{
    static std::atomic<int> counter{0};
    // Outside a test case g_root is empty, so /tmp is used; for example, name "svc" in pid 42
    // gives <root>/svc-42-1, then svc-42-2.
    const wxString base = g_root.empty() ? wxString("/tmp") : g_root;
    return wxString::Format("%s/%s-%d-%d", base, name, static_cast<int>(::getpid()), ++counter);
}

void InstallFreshRootListener()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRootListener);
}

void InstallWxTestHandlers()
{
    // SetActiveTarget returns the previous target, which is deleted here.
    delete wxLog::SetActiveTarget(new StderrAndFailLog);
    wxLog::SetLogLevel(wxLOG_Info);
    wxSetAssertHandler(FailOnAssert);
}

bool RunEventLoopUntil(const std::function<bool()>& done, int timeoutMs)
{
    // One loop stays active for the rest of the process: a worker thread may post (and wake
    // the loop) at any time, also between two calls, so the loop must never be destroyed.
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    if (!active) {
        // Created once and never destroyed; later calls find it already active.
        static wxEventLoopBase* const persistent = wxTheApp->GetTraits()->CreateEventLoop();
        wxEventLoopBase::SetActive(persistent);
        active = persistent;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        // done() is checked one last time at the deadline, so a condition met during the final
        // dispatch still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        // Waits up to 10 ms for events, then handles events queued by threads and runs idle
        // handlers before done() is checked again.
        active->DispatchTimeout(10);
        wxTheApp->ProcessPendingEvents();
        active->ProcessIdle();
    }
    return true;
}

void RunEventLoopFor(int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The extra second keeps the timeout from ending the wait before until is reached.
    RunEventLoopUntil([&] { return std::chrono::steady_clock::now() >= until; }, milliseconds + 1000);
}

}  // namespace zarnu::test
