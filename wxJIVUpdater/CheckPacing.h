#pragma once
// How a fleet of managers paces its load on the release service: checks that nobody asked for
// start after a random delay within a window, and failed requests come back after an
// exponential back-off with full jitter, never in step with the other machines. The rules are
// plain functions of a random source and a few numbers, so that the schedule timer, the check
// thread and the fleet simulation (bench/fleet) all run this same code.
#include <cstdint>
#include <string>

// A random source seeded from the machine's identity: two machines never share a schedule,
// and one machine's draws can be replayed in a test.
class MachineRandom {
public:
    explicit MachineRandom(const std::string& machineIdentity);
    explicit MachineRandom(uint64_t seed) : m_state(seed) {}

    uint64_t Next();
    // Uniform in [0, bound]; 0 when bound <= 0.
    long long UniformUpTo(long long bound);

private:
    uint64_t m_state;
};

// The identity of this installation (its installation id and the host name), the seed of the
// process-wide source.
std::string ThisMachineIdentity();
// The process-wide source, seeded once from ThisMachineIdentity(). Callers hold no lock of their
// own: draws are serialised inside.
long long DrawUniformUpTo(long long bound);

struct BackoffPolicy {
    long long baseMs = 0;      // the first retry's jitter range
    long long capMs = 0;       // no delay grows past this (Retry-After included)
    int maxAttempts = 1;       // requests in all, the first one included
    long long floorMs = 0;     // never sooner than this
};

// The retries inside one check: short, so that a check the user waits for ends soon.
BackoffPolicy InCheckBackoff();
// The scheduled check after a failed one: minutes, growing up to the regular period.
BackoffPolicy ScheduledCheckBackoff(long long regularPeriodMs);

// The delay before retry number `failures` (1 after the first failure): a uniform draw from
// [0, min(cap, base * 2^(failures-1))] ("full jitter"), added to the floor and to the
// server's Retry-After when it gave one, and never more than the cap. After a Retry-After the
// draw's range is at least the Retry-After itself, so that clients sent away together come
// back spread out. A policy without jitter (jitter = false) takes
// the top of the range: what clients without jitter do, for the simulation's comparison.
long long BackoffDelayMs(MachineRandom& random, const BackoffPolicy& policy, int failures, long long retryAfterMs,
                         bool jitter = true);
long long BackoffDelayMs(const BackoffPolicy& policy, int failures, long long retryAfterMs);

// The longest Retry-After (ms) the service asked for since the schedule last took it; -1 when
// none. A check's requests note it; the schedule takes it when it plans the next check.
void NoteServiceRetryAfter(long long retryAfterMs);
long long TakeServiceRetryAfter();

// Which answers are worth asking again: a refused or lost connection (httpStatus 0), 408, 429
// and every 5xx. Other answers are final.
bool IsRetryableAnswer(int httpStatus);

// The window that unasked checks are spread over: the setting "scheduledCheckSpreadMinutes"
// (settings.json beside the manager), else kDefaultSpreadMinutes; never more than half of the
// period of the checks it spreads, so a spread check still comes once per period.
constexpr long long kDefaultSpreadMinutes = 240;
long long CheckSpreadWindowMs(long long periodMs);
// The delay of one unasked check: uniform in [0, window].
long long SpreadDelayMs(MachineRandom& random, long long windowMs);
long long SpreadDelayMs(long long windowMs);
