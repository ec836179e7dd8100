#pragma once
// The program's own worker threads (the update check, the downloads, the installer and
// the dependency installation) are detached library threads. Ending the program tears
// the library down (its string conversions, its thread list) under any of them that
// still runs, and that thread then crashes the process on its next step. Each worker
// object therefore holds a RunningWorker from its construction to the end of its
// destruction, and the program's end waits for them before it tears anything down.

class RunningWorker {
public:
    RunningWorker();
    ~RunningWorker();
    RunningWorker(const RunningWorker&) = delete;
    RunningWorker& operator=(const RunningWorker&) = delete;
};

// Waits, at most timeoutMs, until no worker object exists; true when none is left.
bool WaitForRunningWorkers(long timeoutMs);

// Ends the process with the code. A report thread that is still sending would log while
// the statics it uses are destroyed: then the process ends without destroying them.
[[noreturn]] void ExitWithoutOutlivingReports(int code);
