#pragma once
// How a fleet of managers paces its load on the release service: checks that nobody asked for
// start after a random delay within a window, and failed requests come back after an
// exponential back-off with full jitter, never in step with the other machines. The rules are
// plain functions of a random source and a few numbers, so that the schedule timer, the check
// thread and the fleet simulation (bench/fleet) all run this same code.
#include <cstdint>
#include <string>

// A random source: seeded from an identity it replays (tests, the fleet simulation); the
// process-wide one mixes the machine's identity with the system's entropy, so that machines
// cloned from one image, with one installation id and host name, still draw apart.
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

// The identity of this installation, the same for the window and vyx: its installation id,
// the host name (the full one where it resolves, else the plain one) and the machine id (the
// machine fact "machine_id", else /etc/machine-id), each of which may be missing or shared.
std::string ThisMachineIdentity();
// The seed of a process-wide source: the identity mixed with 64 bits of the system's entropy.
uint64_t ProcessSeed(const std::string& identity, uint64_t systemEntropy);
uint64_t SystemEntropy();
// The process-wide source, seeded once from ProcessSeed(ThisMachineIdentity(), SystemEntropy()).
// Callers hold no lock of their own: draws are serialised inside.
long long DrawUniformUpTo(long long bound);

struct BackoffPolicy {
    long long baseMs = 0;   // the first retry's jitter range
    long long capMs = 0;    // no delay grows past this (Retry-After included)
    int maxAttempts = 1;    // requests in all, the first one included
    long long floorMs = 0;  // never sooner than this
};

// The retries inside one check: short, so that a check the user waits for ends soon.
BackoffPolicy InCheckBackoff();
// The scheduled check after a failed one: minutes, growing up to the regular period.
BackoffPolicy ScheduledCheckBackoff(long long regularPeriodMs);

// The delay before retry number `failures` (1 after the first failure): a uniform draw from
// [0, min(cap, base * 2^(failures-1))] ("full jitter"), added to the floor and to the
// server's Retry-After when it gave one. After a Retry-After the draw's range is at least the
// Retry-After itself, so that clients sent away together come back spread out. Near the cap
// the range is moved below it (never under floor + Retry-After) rather than cut, so the draws
// stay spread instead of piling up on the cap; a Retry-After beyond the cap comes back within
// the failure's own range below the cap. A policy without jitter (jitter = false) takes the
// top of the range: what clients without jitter do, for the simulation's comparison.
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

// The unasked check of a start keeps the due time a start or a failed check stored and no
// check has met since, so a machine whose session ends before its delay does not lose it:
// - a due time that has passed: the check comes within kOverdueCheckWindowMs;
// - a due time within the spread window from now is kept;
// - none (the last check succeeded), or one further off than the window: a fresh draw
//   within the window, as the check at every login was before pacing.
// The promise: every start's unasked check comes within the spread window (4 hours), and
// within 5 minutes when a due time has passed. A machine on for 4 hours after its login
// checks that day; one whose sessions are shorter never misses two days running.
constexpr long long kOverdueCheckWindowMs = 5 * 60 * 1000;
long long StartCheckDelayMs(MachineRandom& random, long long nowMs, long long keptDueMs, long long windowMs);
long long StartCheckDelayMs(long long nowMs, long long keptDueMs, long long windowMs);

// The due time of the unasked check not made yet, kept across starts (milliseconds since
// 1970, UTC, in <user data>/nextUnaskedCheck); 0 when none is kept (a check succeeded).
long long LoadUnaskedCheckDueMs();
void StoreUnaskedCheckDueMs(long long dueMs);
