#pragma once
// Work run on a thread of its own because nothing on the way to the first window needs its
// result (a firewall rule, system probes for the reports). Whoever needs the result, or
// ends the program, waits for it; the object waits too when it goes, so the thread never
// outlives what it uses.
//
// The start-up can hold such work back until its first window is on the screen: child
// processes started beside the building of the window slow the window down. Held work
// starts when the start-up lets go, or at once when someone waits for it. Held work of an
// object that goes is dropped, not started: a static object goes at the process's end, after
// the libraries the work uses (the program's exit waits for its work before that).
#include <functional>
#include <mutex>
#include <thread>

class BackgroundWork {
public:
    BackgroundWork() = default;
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Runs the work on a new thread once the work started before has ended; runs it on the
    // calling thread when no thread can be started.
    void Start(std::function<void()> work);
    // As Start, but while the start-up holds work back the work waits for its release (a
    // later held work replaces one that has not started yet).
    void StartAfterStartupHold(std::function<void()> work);
    // Returns when the work started last has ended (at once when none runs, and when called
    // from the work itself). Held work is started first.
    void Wait();
    // True while work is held back for this object.
    bool IsHeld() const;

    // From HoldStartupWork until ReleaseStartupWork, StartAfterStartupHold keeps its work;
    // the release starts all of it, in the order it was given. Process-wide; both may be
    // called more than once.
    static void HoldStartupWork();
    static void ReleaseStartupWork();
    // Calls the function now, or, while the start-up holds work back, on the thread that
    // lets go (after the held work has started): for work that starts threads of its own.
    static void CallAfterStartupHold(std::function<void()> call);

private:
    // The held work, taken away; the caller holds the start-up hold's lock.
    std::function<void()> TakeHeldWork();

    mutable std::mutex m_mutex;
    std::thread m_thread;
    std::function<void()> m_held;
};
