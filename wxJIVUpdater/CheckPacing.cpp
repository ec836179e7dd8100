#include "CheckPacing.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <wx/utils.h>

#include "HttpAnswerHeaders.h"
#include "ProgramSettings.h"
#include "WEJDataReporter.h"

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
// A failed scheduled check: the next one after up to 5, 10, 20 ... minutes.
constexpr long long kScheduledBaseMs = 5 * kMinuteMs;
constexpr long long kScheduledFloorMs = kMinuteMs;

const wxString kSpreadSetting = wxS("scheduledCheckSpreadMinutes");

}  // namespace

MachineRandom::MachineRandom(const std::string& machineIdentity) : m_state(HashIdentity(machineIdentity)) {}

uint64_t MachineRandom::Next() { return SplitMix(m_state); }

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

std::string ThisMachineIdentity()
{
    const wxString identity = DataReporter::GetStaticData(wxS("instanceId")) + wxS("|") + wxGetFullHostName();
    return std::string(identity.utf8_str());
}

long long DrawUniformUpTo(long long bound)
{
    static std::mutex lock;
    static MachineRandom random(ThisMachineIdentity());
    const std::lock_guard<std::mutex> hold(lock);
    return random.UniformUpTo(bound);
}

BackoffPolicy InCheckBackoff() { return BackoffPolicy{kInCheckBaseMs, kInCheckCapMs, kInCheckAttempts}; }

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

long long Bounded(const BackoffPolicy& policy, long long retryAfterMs, long long drawn)
{
    const long long asked = std::clamp(retryAfterMs, 0LL, policy.capMs);
    return std::min(policy.capMs, policy.floorMs + asked + drawn);
}

}  // namespace

long long BackoffDelayMs(MachineRandom& random, const BackoffPolicy& policy, int failures, long long retryAfterMs,
                         bool jitter)
{
    const long long range = JitterRangeMs(policy, failures, retryAfterMs);
    const long long drawn = jitter ? random.UniformUpTo(range) : range;
    return Bounded(policy, retryAfterMs, drawn);
}

long long BackoffDelayMs(const BackoffPolicy& policy, int failures, long long retryAfterMs)
{
    return Bounded(policy, retryAfterMs, DrawUniformUpTo(JitterRangeMs(policy, failures, retryAfterMs)));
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

long long TakeServiceRetryAfter() { return g_serviceRetryAfterMs.exchange(-1); }

bool IsRetryableAnswer(int httpStatus) { return httpStatus == 0 || IsTransientHttpStatus(httpStatus); }

long long CheckSpreadWindowMs(long long periodMs)
{
    long minutes = kDefaultSpreadMinutes;
    const wxString setting = GetProgramSetting(kSpreadSetting, wxString());
    long given = 0;
    if (!setting.empty() && setting.ToLong(&given) && given >= 0)
        minutes = std::min(given, 7L * 24 * 60);
    return std::clamp(minutes * kMinuteMs, 0LL, std::max(0LL, periodMs / 2));
}

long long SpreadDelayMs(MachineRandom& random, long long windowMs) { return random.UniformUpTo(windowMs); }

long long SpreadDelayMs(long long windowMs) { return DrawUniformUpTo(windowMs); }
