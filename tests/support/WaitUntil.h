// Waiting for a condition that another thread or process brings about, without running an
// event loop (RunEventLoopUntil in TestRoot.h is the one that dispatches wx events meanwhile).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zarnu::test {

// Asks every `every` until done() holds (true) or the limit has passed (false, after one last
// ask). A condition that costs a process start or a file read asks less often.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000,
                      std::chrono::milliseconds every = std::chrono::milliseconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace zarnu::test
