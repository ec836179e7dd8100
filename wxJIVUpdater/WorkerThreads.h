#pragma once
// The program's own worker threads (the update check, the downloads, the installer and
// the dependency installation) are library threads, most of them detached. Ending the
// program tears the library down (its string conversions, its thread list) under any of
// them that still runs, and that thread then crashes the process on its next step. Each
// worker object therefore holds a RunningWorker, and the program's end waits for them
// before it tears anything down; one still running then ends with the process instead.

class RunningWorker {
public:
    RunningWorker();
    ~RunningWorker();
    RunningWorker(const RunningWorker&) = delete;
    RunningWorker& operator=(const RunningWorker&) = delete;

    // Called by the worker's own thread as it starts. A detached worker's object goes while
    // its thread still runs the library's end of the thread; from here on the hold ends
    // only once the thread itself has ended.
    void HoldUntilThisThreadEnds();

private:
    bool m_heldByThread = false;
};

// Waits, at most timeoutMs, until no worker holds on; true when none is left.
bool WaitForRunningWorkers(long timeoutMs);

// At the end of the program: how long the worker threads get to end before the library is
// torn down.
constexpr long kWorkerWaitAtExitMs = 3000;

// Waits at most waitMs for the workers; when one still runs, or a report is still being
// sent, ends the process with the code at once, without tearing down the library or the
// statics under it. Returns when nothing is left running.
void EndNowUnlessWorkersHaveEnded(int code, long waitMs = kWorkerWaitAtExitMs);

// Ends the process with the code: the ordinary exit, unless a worker or a report is still
// running, which the ordinary exit would tear the statics down under.
[[noreturn]] void ExitWithoutOutlivingThreads(int code);
