/*
 * Caches, per session bus address, whether the desktop notification service answers; a detached
 * thread runs a child process for each question. The first call for an address starts a probe and
 * waits up to kFirstAnswerWaitMs for it. Later calls return the cached answer at once and start a
 * fresh probe once the last one is older than kAnswerLifetimeMs. ForgetAnswers clears the cache
 * and raises a generation number so probes already running drop their results. g_mutex guards the
 * map and the generation, and g_changed wakes the first caller when its probe finishes.
 */
#include "NotificationService.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Logger.h"
#include "WorkerThreads.h"
#include "platform/Process.h"

namespace notificationservice {
namespace {

using Clock = std::chrono::steady_clock;

struct Answer {
    bool asking = false;
    bool answered = false;  // the service answered the last question
    Clock::time_point askedAt;
};

std::mutex g_mutex;
std::condition_variable g_changed;
unsigned g_generation = 0;  // raised by ForgetAnswers: answers of older questions are dropped
std::map<wxString, Answer>& AnswersByAddress()
{
    // Deliberately never freed, so a probe thread finishing after static destruction still finds
    // the map.
    static auto* answers = new std::map<wxString, Answer>;  // outlives threads still asking at exit
    return *answers;
}

// Asks the service for its name; the child is ended when it takes longer than the limit.
bool AskService(const wxString& busAddress)
{
    const std::vector<wxString> arguments = {"dbus-send",
                                             "--bus=" + busAddress,
                                             "--print-reply",
                                             "--reply-timeout=2000",
                                             "--dest=org.freedesktop.Notifications",
                                             "/org/freedesktop/Notifications",
                                             "org.freedesktop.Notifications.GetServerInformation"};
    platform::ChildProcess child;
    if (!platform::StartProcessArgs(arguments, child))
        return false;
    int exitCode = -1;
    const platform::WaitResult waited = platform::WaitForProcess(child.pid, kProbeLimitMs, &exitCode, child.output);
    if (waited == platform::WaitResult::TimedOut) {
        // The child is killed and then reaped without limit so no zombie remains before its output
        // is closed.
        platform::SignalProcess(child.pid, SIGKILL);
        platform::WaitForProcess(child.pid, platform::kWaitForever, nullptr, child.output);
        VYX_LOG(Info) << "The session bus did not answer within " << kProbeLimitMs
                      << " ms: balloons are not shown as desktop notifications";
    }
    platform::CloseOutput(child.output);
    // Only a clean exit with code 0 counts; a timeout, a failed start or a nonzero exit reads as
    // no service.
    return waited == platform::WaitResult::Exited && exitCode == 0;
}

void StartAsking(const wxString& busAddress, Answer& answer)
{
    answer.asking = true;
    answer.askedAt = Clock::now();
    // The question runs its child and logs: the program's end must not tear the library
    // down under it.
    auto running = std::make_unique<RunningWorker>();
    // The generation is captured at start so a result can be matched against ForgetAnswers calls
    // made while it ran.
    std::thread([busAddress, generation = g_generation, running = std::move(running)] {
        running->HoldUntilThisThreadEnds();
        const bool answered = AskService(busAddress);
        std::lock_guard<std::mutex> lock(g_mutex);
        auto& answers = AnswersByAddress();
        const auto entry = answers.find(busAddress);
        if (generation != g_generation || entry == answers.end())
            return;
        entry->second.asking = false;
        entry->second.answered = answered;
        g_changed.notify_all();
    }).detach();
}

// The entry's answer, false while it is still asked or when it is gone.
bool Answered(const wxString& busAddress)
{
    const auto& answers = AnswersByAddress();
    const auto entry = answers.find(busAddress);
    return entry != answers.end() && !entry->second.asking && entry->second.answered;
}

}  // namespace

bool Answers(const wxString& busAddress)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    auto& answers = AnswersByAddress();
    const auto known = answers.find(busAddress);
    if (known == answers.end()) {
        StartAsking(busAddress, answers[busAddress]);
        // The wait also ends if ForgetAnswers erased the entry. If the time limit passes first,
        // Answered returns false now, and the probe's later result is kept for the next call.
        g_changed.wait_for(lock, std::chrono::milliseconds(kFirstAnswerWaitMs), [&] {
            const auto entry = answers.find(busAddress);
            return entry == answers.end() || !entry->second.asking;
        });
        return Answered(busAddress);
    }
    const bool answered = Answered(busAddress);
    Answer& answer = known->second;
    // The caller gets the previous answer without waiting, but until the new probe finishes asking
    // is true, so calls in between read false.
    if (!answer.asking && Clock::now() - answer.askedAt > std::chrono::milliseconds(kAnswerLifetimeMs))
        StartAsking(busAddress, answer);
    return answered;
}

void ForgetAnswers()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_generation;
    AnswersByAddress().clear();
    g_changed.notify_all();
}

}  // namespace notificationservice
