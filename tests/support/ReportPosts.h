// Waiting for the data reporter's post threads: a test that sends reports waits for them
// before its fixture tears down what they use (the service, the root, the logger).
#pragma once

#include <chrono>
#include <thread>

#include "WEJDataReporter.h"

namespace zarnu::test {

// True once no report post is in flight; false when one still runs after the limit.
inline bool WaitForReportPostsToEnd(std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (DataReporter::IsReportingInProgress()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace zarnu::test
