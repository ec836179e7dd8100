#include "WorkerThreads.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Logger.h"
#include "WEJDataReporter.h"

namespace {

// Never destroyed: a worker may still end while the statics go.
struct Workers {
    std::mutex lock;
    std::condition_variable ended;
    int count = 0;
};

Workers& TheWorkers()
{
    static auto* workers = new Workers;
    return *workers;
}

void ReleaseWorkers(int count)
{
    Workers& workers = TheWorkers();
    {
        std::lock_guard<std::mutex> guard(workers.lock);
        workers.count -= count;
    }
    workers.ended.notify_all();
}

// Destroyed as the thread ends, after everything the library does at a thread's end.
struct HeldUntilThreadEnds {
    int count = 0;
    ~HeldUntilThreadEnds()
    {
        if (count > 0)
            ReleaseWorkers(count);
    }
};

thread_local HeldUntilThreadEnds t_heldUntilThreadEnds;

bool SomethingStillRuns()
{
    return DataReporter::IsReportingInProgress() || !WaitForRunningWorkers(0);
}

[[noreturn]] void EndWithoutTearingDown(int code)
{
    if (!WaitForRunningWorkers(0))
        VYX_LOG(Info) << "A worker thread is still running; it ends with the process.";
    else
        VYX_LOG(Info) << "A report is still being sent; it ends with the process.";
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

RunningWorker::RunningWorker()
{
    Workers& workers = TheWorkers();
    std::lock_guard<std::mutex> guard(workers.lock);
    ++workers.count;
}

RunningWorker::~RunningWorker()
{
    // Read without a lock: set by the worker's thread, and a detached worker's object is
    // deleted by that same thread; a joinable one only after its thread was waited for.
    if (!m_heldByThread)
        ReleaseWorkers(1);
}

void RunningWorker::HoldUntilThisThreadEnds()
{
    if (m_heldByThread)
        return;
    m_heldByThread = true;
    ++t_heldUntilThreadEnds.count;
}

bool WaitForRunningWorkers(long timeoutMs)
{
    Workers& workers = TheWorkers();
    std::unique_lock<std::mutex> guard(workers.lock);
    return workers.ended.wait_for(guard, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                  [&] { return workers.count == 0; });
}

void EndNowUnlessWorkersHaveEnded(int code, long waitMs)
{
    WaitForRunningWorkers(waitMs);
    if (SomethingStillRuns())
        EndWithoutTearingDown(code);
}

void ExitWithoutOutlivingThreads(int code)
{
    if (SomethingStillRuns())
        EndWithoutTearingDown(code);
    std::exit(code);
}
