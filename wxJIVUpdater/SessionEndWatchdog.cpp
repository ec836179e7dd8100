/*
 * Counts SIGTERM without waiting on the user-interface thread. The handler posts a semaphore and
 * hands the signal on to the handler that was there before. A detached thread wakes on the
 * semaphore and polls NoteSessionEndBegun's flag every 20 ms until the limit. If the flag is still
 * unset, the thread ends the started child processes and then the process.
 * InstallSessionEndWatchdog must run after the prior SIGTERM handler is in place, because it keeps
 * that handler for chaining.
 */
#include "SessionEndWatchdog.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Logger.h"
#include "platform/Process.h"

namespace {

sem_t g_signalled;
struct sigaction g_previous;
std::atomic<bool> g_begun{false};

// Signal context: only async-signal-safe calls, then the handler that was there before.
void OnSignal(int signal, siginfo_t* info, void* context)
{
    // sem_post may change errno, and the code this signal interrupted may still read errno.
    const int savedErrno = errno;
    sem_post(&g_signalled);
    errno = savedErrno;
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction)
            g_previous.sa_sigaction(signal, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler) {
        g_previous.sa_handler(signal);
    } else if (g_previous.sa_handler == SIG_DFL) {
        // With no prior handler, the default action is kept by hand: the process exits with 128
        // plus the signal number, so SIGTERM (15) gives 143.
        std::_Exit(128 + signal);
    }
}

void Watch()
{
    while (sem_wait(&g_signalled) != 0) {
        // EINTR: a signal arrived on this thread; wait on.
    }
    // Polling every 20 ms within 3000 ms makes about 150 checks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSessionEndBeginLimitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (g_begun.load())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // This covers a flag set between the last poll and the deadline.
    if (g_begun.load())
        return;
    VYX_LOG(Info) << "The session ends while the window is busy; the process ends without the clean-up.";
    platform::EndStartedProcesses(kSessionEndChildGraceMs);
    std::fflush(nullptr);
    // _Exit runs no atexit handlers or static destructors, so all output streams are flushed
    // first.
    std::_Exit(0);
}

}  // namespace

void InstallSessionEndWatchdog()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Created before the thread and the handler, with a count of 0 and shared only within the
    // process, so neither ever uses an uninitialised semaphore.
    sem_init(&g_signalled, 0, 0);
    std::thread(Watch).detach();
    struct sigaction action = {};
    action.sa_sigaction = OnSignal;
    // With SA_RESTART, system calls that SIGTERM interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, &g_previous);
}

void NoteSessionEndBegun()
{
    g_begun.store(true);
}
