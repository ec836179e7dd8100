#include "CheckPacing.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <random>

#include <sys/random.h>

#include <wx/utils.h>

#include "HttpAnswerHeaders.h"
#include "PreferenceFiles.h"
#include "ProgramFolders.h"
#include "ProgramSettings.h"
#include "platform/Facts.h"
#include "platform/Files.h"

namespace {

// splitmix64: a small generator whose every seed, even a near one, gives an unrelated stream.
uint64_t SplitMix(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

uint64_t HashIdentity(const std::string& text)
{
    uint64_t hash = 0xCBF29CE484222325ULL;  // FNV-1a
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

constexpr long long kMinuteMs = 60LL * 1000;

// Retries inside a check, which someone may be waiting for: up to a second, then two, at most
// 10 s apart (a longer Retry-After ends the check; the schedule honours it); three requests.
constexpr long long kInCheckBaseMs = 1000;
constexpr long long kInCheckCapMs = 10 * 1000;
constexpr int kInCheckAttempts = 3;
// A failed scheduled check: the next one after a minute and up to 30, 60, 120 ... minutes, so
// that the machines an outage failed come back over hours rather than in its last minute.
constexpr long long kScheduledBaseMs = 30 * kMinuteMs;
constexpr long long kScheduledFloorMs = kMinuteMs;

const wxString kSpreadSetting = wxS("scheduledCheckSpreadMinutes");

}  // namespace

MachineRandom::MachineRandom(const std::string& machineIdentity) : m_state(HashIdentity(machineIdentity))
{
}

uint64_t MachineRandom::Next()
{
    return SplitMix(m_state);
}

long long MachineRandom::UniformUpTo(long long bound)
{
    if (bound <= 0)
        return 0;
    const uint64_t range = static_cast<uint64_t>(bound) + 1;
    // Rejection keeps the draw uniform where range does not divide 2^64.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
    uint64_t value = Next();
    while (value >= limit)
        value = Next();
    return static_cast<long long>(value % range);
}

namespace {

std::string MachineId()
{
    const std::string fact = platform::FactText("machine_id");
    if (!fact.empty())
        return fact;
    std::string bytes;
    platform::ReadWholeFile(wxS("/etc/machine-id"), bytes);
    return bytes.substr(0, bytes.find('\n'));
}

}  // namespace

std::string ThisMachineIdentity()
{
    wxString host = wxGetFullHostName();
    if (host.empty())
        host = wxGetHostName();
    return std::string(GetUpdatePreference(wxS("UUID")).utf8_str()) + "|" + std::string(host.utf8_str()) + "|" +
           MachineId();
}

uint64_t ProcessSeed(const std::string& identity, uint64_t systemEntropy)
{
    uint64_t mixed = HashIdentity(identity) ^ systemEntropy;
    return SplitMix(mixed);
}

uint64_t SystemEntropy()
{
    uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    return std::random_device{}() ^ (static_cast<uint64_t>(std::random_device{}()) << 32);
}

long long DrawUniformUpTo(long long bound)
{
    static std::mutex lock;
    static MachineRandom random(ProcessSeed(ThisMachineIdentity(), SystemEntropy()));
    const std::lock_guard<std::mutex> hold(lock);
    return random.UniformUpTo(bound);
}

BackoffPolicy InCheckBackoff()
{
    return BackoffPolicy{kInCheckBaseMs, kInCheckCapMs, kInCheckAttempts};
}

BackoffPolicy ScheduledCheckBackoff(long long regularPeriodMs)
{
    // The number of attempts plays no part here: a scheduled check is tried again until one
    // succeeds, each time no later than the regular period.
    return BackoffPolicy{std::min(kScheduledBaseMs, regularPeriodMs), regularPeriodMs, 1,
                         std::min(kScheduledFloorMs, regularPeriodMs)};
}

namespace {

long long BackoffRangeMs(const BackoffPolicy& policy, int failures)
{
    long long range = std::max(0LL, policy.baseMs);
    for (int i = 1; i < failures && range < policy.capMs; ++i)
        range *= 2;
    return std::min(range, policy.capMs);
}

// A server that sends all its clients away for the same time gets them back spread over at
// least as long again, not all in the second it named.
long long JitterRangeMs(const BackoffPolicy& policy, int failures, long long retryAfterMs)
{
    return std::min(policy.capMs, std::max(BackoffRangeMs(policy, std::max(1, failures)), retryAfterMs));
}

// The delay for a draw in [0, range] (the top when drawn is -1: no jitter).
long long Placed(const BackoffPolicy& policy, int failures, long long retryAfterMs, long long range,
                 const std::function<long long(long long)>& draw)
{
    const long long cap = policy.capMs;
    const long long lowest = policy.floorMs + std::clamp(retryAfterMs, 0LL, cap);
    if (lowest >= cap) {
        // No room above floor and Retry-After: back by the cap, spread below it by the
        // failure's own range, never sooner than a Retry-After short of the cap.
        const long long asked = std::clamp(retryAfterMs, 0LL, cap);
        const long long spread =
            std::min(std::max(0LL, cap - policy.floorMs), BackoffRangeMs(policy, std::max(1, failures)));
        const long long low = asked < cap ? std::max(cap - spread, asked) : cap - spread;
        return low + draw(cap - low);
    }
    if (lowest + range <= cap)
        return lowest + draw(range);
    const long long low = std::max(lowest, cap - range);
    return low + draw(cap - low);
}

}  // namespace

long long BackoffDelayMs(MachineRandom& random, const BackoffPolicy& policy, int failures, long long retryAfterMs,
                         bool jitter)
{
    const long long range = JitterRangeMs(policy, failures, retryAfterMs);
    if (!jitter)
        return std::min(policy.capMs, policy.floorMs + std::clamp(retryAfterMs, 0LL, policy.capMs) + range);
    return Placed(policy, failures, retryAfterMs, range,
                  [&random](long long bound) { return random.UniformUpTo(bound); });
}

long long BackoffDelayMs(const BackoffPolicy& policy, int failures, long long retryAfterMs)
{
    return Placed(policy, failures, retryAfterMs, JitterRangeMs(policy, failures, retryAfterMs), DrawUniformUpTo);
}

namespace {
std::atomic<long long> g_serviceRetryAfterMs{-1};
}  // namespace

void NoteServiceRetryAfter(long long retryAfterMs)
{
    long long current = g_serviceRetryAfterMs.load();
    while (retryAfterMs > current && !g_serviceRetryAfterMs.compare_exchange_weak(current, retryAfterMs)) {
    }
}

long long TakeServiceRetryAfter()
{
    return g_serviceRetryAfterMs.exchange(-1);
}

bool IsRetryableAnswer(int httpStatus)
{
    return httpStatus == 0 || IsTransientHttpStatus(httpStatus);
}

long long CheckSpreadWindowMs(long long periodMs)
{
    long minutes = kDefaultSpreadMinutes;
    const wxString setting = GetProgramSetting(kSpreadSetting, wxString());
    long given = 0;
    if (!setting.empty() && setting.ToLong(&given) && given >= 0)
        minutes = std::min(given, 7L * 24 * 60);
    return std::clamp(minutes * kMinuteMs, 0LL, std::max(0LL, periodMs / 2));
}

long long SpreadDelayMs(MachineRandom& random, long long windowMs)
{
    return random.UniformUpTo(windowMs);
}

long long SpreadDelayMs(long long windowMs)
{
    return DrawUniformUpTo(windowMs);
}

namespace {

long long StartDelay(long long nowMs, long long keptDueMs, long long windowMs,
                     const std::function<long long(long long)>& draw)
{
    if (keptDueMs > 0 && keptDueMs <= nowMs)
        return draw(std::min(windowMs, kOverdueCheckWindowMs));
    if (keptDueMs > nowMs && keptDueMs - nowMs <= windowMs)
        return keptDueMs - nowMs;
    return draw(windowMs);
}

}  // namespace

long long StartCheckDelayMs(MachineRandom& random, long long nowMs, long long keptDueMs, long long windowMs)
{
    return StartDelay(nowMs, keptDueMs, windowMs, [&random](long long bound) { return random.UniformUpTo(bound); });
}

long long StartCheckDelayMs(long long nowMs, long long keptDueMs, long long windowMs)
{
    return StartDelay(nowMs, keptDueMs, windowMs, DrawUniformUpTo);
}

namespace {
wxString UnaskedCheckDuePath()
{
    return GetUserDataFolder() + wxFILE_SEP_PATH + wxS("nextUnaskedCheck");
}
}  // namespace

long long LoadUnaskedCheckDueMs()
{
    std::string text;
    if (!platform::ReadWholeFile(UnaskedCheckDuePath(), text))
        return 0;
    long long due = 0;
    for (const char c : text.substr(0, 18)) {
        if (c < '0' || c > '9')
            break;
        due = due * 10 + (c - '0');
    }
    return due;
}

void StoreUnaskedCheckDueMs(long long dueMs)
{
    platform::AtomicWriteFile(UnaskedCheckDuePath(), std::to_string(std::max(0LL, dueMs)), 0644);
}
