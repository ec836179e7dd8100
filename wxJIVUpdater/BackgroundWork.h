#pragma once
// Work run on a thread of its own because nothing on the way to the first window needs its
// result (a firewall rule, system probes for the reports). Whoever needs the result, or
// ends the program, waits for it; the object waits too when it goes, so the thread never
// outlives what it uses.
#include <functional>
#include <mutex>
#include <thread>

class BackgroundWork {
public:
    BackgroundWork() = default;
    ~BackgroundWork() { Wait(); }
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Runs the work on a new thread once the work started before has ended; runs it on the
    // calling thread when no thread can be started.
    void Start(std::function<void()> work);
    // Returns when the work started last has ended (at once when none runs, and when called
    // from the work itself).
    void Wait();

private:
    std::mutex m_mutex;
    std::thread m_thread;
};
