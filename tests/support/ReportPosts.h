// Waiting for the data reporter's post threads: a test that sends reports waits for them
// before its fixture tears down what they use (the service, the root, the logger).
#pragma once

#include <chrono>

#include "WEJDataReporter.h"
#include "WaitUntil.h"

namespace zarnu::test {

// True once no report post is in flight; false when one still runs after the limit.
inline bool WaitForReportPostsToEnd(std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return WaitUntil([] { return !DataReporter::IsReportingInProgress(); }, static_cast<int>(limit.count()),
                     std::chrono::milliseconds(20));
}

}  // namespace zarnu::test
