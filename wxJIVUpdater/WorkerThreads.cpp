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

}  // namespace

RunningWorker::RunningWorker()
{
    Workers& workers = TheWorkers();
    std::lock_guard<std::mutex> guard(workers.lock);
    ++workers.count;
}

RunningWorker::~RunningWorker()
{
    Workers& workers = TheWorkers();
    {
        std::lock_guard<std::mutex> guard(workers.lock);
        --workers.count;
    }
    workers.ended.notify_all();
}

bool WaitForRunningWorkers(long timeoutMs)
{
    Workers& workers = TheWorkers();
    std::unique_lock<std::mutex> guard(workers.lock);
    return workers.ended.wait_for(guard, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                  [&] { return workers.count == 0; });
}

void ExitWithoutOutlivingReports(int code)
{
    if (DataReporter::IsReportingInProgress()) {
        VYX_LOG(Info) << "A report is still being sent; it ends with the process.";
        std::fflush(nullptr);
        std::_Exit(code);
    }
    std::exit(code);
}
