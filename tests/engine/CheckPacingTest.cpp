// Pacing a fleet's load on the release service: the spread of unasked checks, the back-off
// with full jitter (bounded, honouring Retry-After) inside a check and after a failed one, and
// the fleet simulation that runs this same code.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/file.h>
#include <wx/filename.h>

#include "CheckPacing.h"
#include "CurlCommands.h"
#include "FleetSimulation.h"
#include "NurvInterface.h"
#include "PreferenceFiles.h"
#include "ProgramSettings.h"
#include "LoopbackService.h"
#include "NurvStandIn.h"
#include "StagedProgram.h"
#include "TestRoot.h"
#include "platform/Facts.h"

namespace {
// Passed as the download's byte bound. The 503 bodies served here are four bytes.
constexpr uint64_t kOneMegabyte = 1024 * 1024;  // the byte bound of the test's downloads
}  // namespace

using namespace zarnu::test;

namespace {

constexpr long long kMinuteMs = 60000;
constexpr long long kDayMs = 86400000;

// ---- The random source and the spread -----------------------------------------------------------

TEST(MachineRandom, OneIdentityReplaysAndTwoIdentitiesDiffer)
{
    // The seed is the whole string. Changing either part around "|" changes the sequence, while
    // the same string replays the same 16 values.
    MachineRandom a("id-1|host-a"), again("id-1|host-a"), b("id-2|host-a"), c("id-1|host-b");
    std::vector<uint64_t> first, second, other, another;
    for (int i = 0; i < 16; ++i) {
        first.push_back(a.Next());
        second.push_back(again.Next());
        other.push_back(b.Next());
        another.push_back(c.Next());
    }
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
    EXPECT_NE(first, another);
    MachineRandom bounded("x");
    for (long long bound : {0LL, 1LL, 7LL, 1000LL, kDayMs})
        for (int i = 0; i < 200; ++i) {
            const long long v = bounded.UniformUpTo(bound);
            ASSERT_GE(v, 0);
            ASSERT_LE(v, bound);
        }
    EXPECT_EQ(bounded.UniformUpTo(-5), 0);
}

TEST(CheckSpread, DelaysStayInTheirWindowAndDifferBetweenMachines)
{
    // A zero window always gives 0 and skips the spread checks. For the others, 1000 machines must
    // give over 990 distinct delays.
    for (const long long window : {0LL, 90 * 1000LL, 240 * kMinuteMs}) {
        SCOPED_TRACE(window);
        std::set<long long> delays;
        long long lowest = window, highest = 0;
        for (int machine = 0; machine < 1000; ++machine) {
            MachineRandom random("install-" + std::to_string(machine) + "|pc-" + std::to_string(machine));
            const long long delay = SpreadDelayMs(random, window);
            ASSERT_GE(delay, 0);
            ASSERT_LE(delay, window);
            delays.insert(delay);
            lowest = std::min(lowest, delay);
            highest = std::max(highest, delay);
        }
        if (window == 0)
            continue;
        EXPECT_GT(delays.size(), 990u) << "machines share a schedule";
        // With the 240-minute window, some machine must draw under 24 minutes and some over 216,
        // so the draws reach both ends.
        EXPECT_LT(lowest, window / 10);
        EXPECT_GT(highest, window * 9 / 10);
    }
}

TEST(CheckSpread, TheWindowIsASettingAndAtMostHalfThePeriod)
{
    // Without the setting: the default, bounded by half the period (the 3-minute marker).
    EXPECT_EQ(CheckSpreadWindowMs(kDayMs), kDefaultSpreadMinutes * kMinuteMs);
    // Half the period caps the window: a 180000 ms period allows at most 90000 ms.
    EXPECT_EQ(CheckSpreadWindowMs(180000), 90000);
}

TEST(CheckSpread, TheSettingChangesTheWindow)
{
    const wxString settings = Root() + "/settings.json";
    ASSERT_TRUE(wxFile().Create(settings, true));
    // The setting is given as the string "30" and is still read as 30 minutes.
    wxFile(settings, wxFile::write).Write(wxS("{\"scheduledCheckSpreadMinutes\": \"30\"}"));
    SetProgramSettingsFileForTesting(settings);
    EXPECT_EQ(CheckSpreadWindowMs(kDayMs), 30 * kMinuteMs);
    // A configured window is capped by half the period just like the default.
    EXPECT_EQ(CheckSpreadWindowMs(180000), 90000);
}

// ---- The start's check: the due time kept across sessions ------------------------------------------

TEST(StartCheck, AKeptDueTimeIsKeptAndAPassedOneComesAtOnce)
{
    const long long now = 1800000000000LL;
    const long long window = 240 * kMinuteMs;
    // A kept due time in the future and within the window is kept exactly. One further off than
    // the window gets a fresh draw. A due time that is now or past gets a draw up to
    // kOverdueCheckWindowMs, or up to the window when that is smaller (the 90000 case). Zero means
    // nothing kept.
    const struct {
        const char* name;
        long long kept;
        long long window;
        long long low, high;
    } cases[] = {
        {"none kept: a fresh draw over the window", 0, window, 0, window},
        {"due in an hour: kept", now + 60 * kMinuteMs, window, 60 * kMinuteMs, 60 * kMinuteMs},
        {"due at the window's end: kept", now + window, window, window, window},
        {"due further off (a clock set back): a fresh draw", now + 20 * 3600000LL, window, 0, window},
        {"due a minute ago (a short session)", now - kMinuteMs, window, 0, kOverdueCheckWindowMs},
        {"due three days ago (the machine was off)", now - 3 * kDayMs, window, 0, kOverdueCheckWindowMs},
        {"due now", now, window, 0, kOverdueCheckWindowMs},
        {"overdue with the 3-minute marker", now - kMinuteMs, 90000, 0, 90000},
        {"no window", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        long long highest = 0;
        for (int machine = 0; machine < 500; ++machine) {
            MachineRandom random("install-" + std::to_string(machine));
            const long long delay = StartCheckDelayMs(random, now, c.kept, c.window);
            ASSERT_GE(delay, c.low);
            ASSERT_LE(delay, c.high);
            highest = std::max(highest, delay);
            // The overload without a random source must also stay within the case's top.
            ASSERT_EQ(StartCheckDelayMs(now, c.kept, c.window) <= c.high, true);
        }
        // With 500 draws, some must land in the top tenth of the range.
        if (c.high > c.low) {
            EXPECT_GT(highest, c.low + (c.high - c.low) * 9 / 10) << "the draws use the whole range";
        }
    }
}

TEST(StartCheck, TheDueTimeIsStoredForTheNextStart)
{
    // Zero means no due time kept; storing 0 clears it again.
    EXPECT_EQ(LoadUnaskedCheckDueMs(), 0) << "none before the first start";
    StoreUnaskedCheckDueMs(1800000123456LL);
    EXPECT_EQ(LoadUnaskedCheckDueMs(), 1800000123456LL);
    StoreUnaskedCheckDueMs(0);
    EXPECT_EQ(LoadUnaskedCheckDueMs(), 0);
}

// The promise through the fleet model: machines whose sessions are shorter than the window
// still check every other day at least; machines on longer check every day.
TEST(StartCheck, ShortSessionsNeverLoseTheCheckForGood)
{
    // Sessions both shorter and longer than the default 240-minute window. Only those of four
    // hours or more must lose no check at all.
    for (const double hours : {0.5, 2.0, 3.9, 9.0}) {
        SCOPED_TRACE(testing::Message() << hours << " h sessions");
        FleetScenario scenario;
        scenario.machines = 3000;
        scenario.days = 8;
        scenario.sessionHours = hours;
        scenario.client = FleetClient::Paced;
        const FleetFigures paced = SimulateFleet(scenario);
        EXPECT_EQ(paced.twoDaysRunningMissed, 0);
        EXPECT_EQ(paced.longSessionDaysMissed, 0);
        if (hours >= 4) {
            EXPECT_EQ(paced.checksMissing, 0);
        }
    }
}

// Machines cloned from one image share the installation id, the host name and even the
// machine id: the process's source mixes in the system's entropy, so they still draw apart.
TEST(MachineIdentity, ClonesWithOneIdentityDrawApartAndTheMachineIdCounts)
{
    const std::string identity = ThisMachineIdentity();
    // Two seeds from one identity differ, so the process's source depends on system entropy as
    // well as the identity.
    EXPECT_NE(ProcessSeed(identity, SystemEntropy()), ProcessSeed(identity, SystemEntropy()));
    std::set<long long> delays;
    for (int clone = 0; clone < 200; ++clone) {
        // Two hundred clones with the same identity string must draw at least 196 distinct delays
        // over 240 minutes.
        MachineRandom random(ProcessSeed("one-image|one-host|one-machine-id", SystemEntropy()));
        delays.insert(SpreadDelayMs(random, 240 * kMinuteMs));
    }
    EXPECT_GT(delays.size(), 195u) << "clones in step";

    // The identity of the window and vyx alike: the installation id, a host name that is
    // there even where the full one does not resolve, and the machine id.
    ASSERT_TRUE(SetUpdatePreferences(wxS("UUID"), wxS("0123456789abcdef0123456789abcdef")));
    ASSERT_TRUE(platform::SetFact("machine_id", "machine-a"));
    const std::string a = ThisMachineIdentity();
    ASSERT_TRUE(platform::SetFact("machine_id", "machine-b"));
    const std::string b = ThisMachineIdentity();
    // rfind with position 0 only matches at the start, so the identity must begin with the
    // installation id and a "|".
    EXPECT_EQ(a.rfind("0123456789abcdef0123456789abcdef|", 0), 0u) << a;
    EXPECT_NE(a.find("|machine-a"), std::string::npos) << a;
    EXPECT_NE(a, b) << "machines with unresolvable host names still differ by their machine id";
    // The first and last "|" are not adjacent, so the field between them, the host name, is never
    // empty.
    EXPECT_NE(a.find('|'), a.rfind('|') - 1) << "a host name is always part of it: " << a;
}

// ---- Back-off --------------------------------------------------------------------------------------

TEST(Backoff, RangesDoubleUpToTheCapAndRetryAfterIsHonoured)
{
    // The cases show this policy's ranges: 1000 ms for the first failure, doubling per failure up
    // to 30000. With Retry-After r below the cap, delays lie in [r, min(cap, r + max(range, r))].
    // For example, 4 failures with r = 6000 give [6000, 14000]. At or past the cap they lie in
    // [cap - range, cap].
    const BackoffPolicy policy{1000, 30000, 3, 0};
    const struct {
        int failures;
        long long retryAfterMs;
        long long low, high;  // the delay's bounds
    } cases[] = {
        {1, -1, 0, 1000},
        {2, -1, 0, 2000},
        {3, -1, 0, 4000},
        {6, -1, 0, 30000},
        {40, -1, 0, 30000},
        // Retry-After, then a draw over at least as long again.
        {1, 500, 500, 1500},
        {1, 5000, 5000, 10000},
        {4, 6000, 6000, 14000},
        {3, 20000, 20000, 30000},
        {1, 29500, 29500, 30000},
        // Asked past the cap: back by the cap, spread below it by the failure's own range.
        {1, 3600000, 29000, 30000},
        {3, 3600000, 26000, 30000},
    };
    MachineRandom random("backoff");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.failures << " failures, Retry-After " << c.retryAfterMs);
        long long highest = 0;
        for (int i = 0; i < 300; ++i) {
            const long long delay = BackoffDelayMs(random, policy, c.failures, c.retryAfterMs);
            ASSERT_GE(delay, c.low);
            ASSERT_LE(delay, c.high);
            highest = std::max(highest, delay);
        }
        // With jitter off, the delay is exactly the top of the range.
        EXPECT_EQ(BackoffDelayMs(random, policy, c.failures, c.retryAfterMs, false), c.high)
            << "without jitter: the top";
        if (c.high > c.low) {
            // Some of the 300 draws must land above the middle of the range.
            EXPECT_GT(highest, c.low + (c.high - c.low) / 2) << "the draws use the whole range";
        }
    }
}

TEST(Backoff, AFailedScheduledCheckComesBackWithinMinutesNeverAtOnceAndNeverPastThePeriod)
{
    for (const long long period : {180000LL, kDayMs}) {
        const BackoffPolicy policy = ScheduledCheckBackoff(period);
        MachineRandom random("scheduled");
        for (int failures = 1; failures < 30; ++failures)
            for (long long retryAfter : {-1LL, 120000LL, 10 * kDayMs}) {
                const long long delay = BackoffDelayMs(random, policy, failures, retryAfter);
                // A scheduled retry never comes sooner than a minute (or the whole period if
                // shorter), and never later than the period. A Retry-After shorter than the period
                // is a floor.
                ASSERT_GE(delay, std::min(period, kMinuteMs));
                ASSERT_LE(delay, period);
                if (retryAfter > 0 && retryAfter < period) {
                    ASSERT_GE(delay, retryAfter);
                }
            }
    }
    const BackoffPolicy daily = ScheduledCheckBackoff(kDayMs);
    MachineRandom random("first");
    // The first failure of a daily check comes back within 31 minutes.
    EXPECT_LE(BackoffDelayMs(random, daily, 1, -1), 31 * kMinuteMs) << "the first retry within half an hour";
}

TEST(Backoff, ClientsThatFailedTogetherComeBackApart)
{
    std::set<long long> delays;
    for (int machine = 0; machine < 1000; ++machine) {
        MachineRandom random("install-" + std::to_string(machine));
        // Two failures and a five-minute Retry-After for 1000 machines must still give over 990
        // distinct delays.
        delays.insert(BackoffDelayMs(random, ScheduledCheckBackoff(kDayMs), 2, 300000));
    }
    EXPECT_GT(delays.size(), 990u) << "clients in step";
}

// Clients sent away together with a wait near the cap come back spread, not on the cap.
TEST(Backoff, DrawsNearTheCapStaySpreadForEveryPolicy)
{
    const struct {
        const char* name;
        BackoffPolicy policy;
        int failures;
        long long retryAfterMs;
        // The earliest any draw may come. For a Retry-After past the daily period, that is one
        // hour below the period.
        long long lowest;  // no draw comes sooner
    } cases[] = {
        {"in a check, Retry-After 8 s", InCheckBackoff(), 1, 8000, 8000},
        {"in a check, range at the cap", InCheckBackoff(), 9, -1, 0},
        {"daily, Retry-After 20 h", ScheduledCheckBackoff(kDayMs), 1, 20 * 3600000LL, 20 * 3600000LL + kMinuteMs},
        {"daily, Retry-After past the period", ScheduledCheckBackoff(kDayMs), 2, 10 * kDayMs, kDayMs - 60 * kMinuteMs},
        {"daily, many failures", ScheduledCheckBackoff(kDayMs), 30, -1, kMinuteMs},
        {"3-minute period, Retry-After 2 min", ScheduledCheckBackoff(180000), 1, 120000, 120000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<long long> delays;
        int onTheCap = 0;
        for (int machine = 0; machine < 1000; ++machine) {
            MachineRandom random("install-" + std::to_string(machine));
            const long long delay = BackoffDelayMs(random, c.policy, c.failures, c.retryAfterMs);
            ASSERT_GE(delay, c.lowest);
            ASSERT_LE(delay, c.policy.capMs);
            // Fewer than ten of 1000 machines may land exactly on the cap.
            onTheCap += delay == c.policy.capMs ? 1 : 0;
            delays.insert(delay);
        }
        EXPECT_LT(onTheCap, 10) << "draws pile up on the cap";
        // A range of 2,001 ms holds about 790 distinct draws of 1,000.
        EXPECT_GT(delays.size(), 700u) << "clients in step";
    }
}

TEST(Backoff, OnlyAnswersThatMayChangeAreAskedAgain)
{
    const struct {
        int status;
        bool retry;
    } cases[] = {{0, true},    {408, true},  {429, true},  {500, true},  {502, true},  {503, true},
                 {504, true},  {599, true},  {200, false}, {301, false}, {400, false}, {401, false},
                 {403, false}, {404, false}, {410, false}, {600, false}};
    // Status 0 (no answer), 408, 429 and 500 to 599 are asked again. Other answers, including 600,
    // are not.
    for (const auto& c : cases)
        EXPECT_EQ(IsRetryableAnswer(c.status), c.retry) << c.status;
}

// ---- Against a loopback service that answers 503 -------------------------------------------------

// A service on a thread of the test that answers every request with one fixed answer and
// notes when each request came.
class FixedAnswerService {
public:
    explicit FixedAnswerService(std::string answer) : m_answer(std::move(answer))
    {
        // Listens on the loopback with a backlog of 64 and fills m_port before the thread starts,
        // so Url() is valid right after construction.
        m_socket = ListenOnLoopback(64, m_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~FixedAnswerService()
    {
        // Serve polls with a 50 ms timeout, so it notices the stop flag within about that time.
        // Joining before close keeps the thread off a closed socket.
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    std::vector<std::chrono::steady_clock::time_point> Requests()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_requests;
    }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd wait{m_socket, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0)
                continue;
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0)
                continue;
            char buffer[8192];
            std::string request;
            // Reads until the blank line ending the headers, a five-second silence, or a closed
            // connection. Any body is ignored.
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd in{client, POLLIN, 0};
                if (::poll(&in, 1, 5000) <= 0)
                    break;
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(got));
            }
            {
                // The time is noted after the headers arrive and before the answer is sent. The
                // lock is needed because Requests() runs on the test's thread.
                const std::lock_guard<std::mutex> hold(m_lock);
                m_requests.push_back(std::chrono::steady_clock::now());
            }
            (void)!::send(client, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    std::string m_answer;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    // Guarded by m_lock. Requests() returns a copy, so the caller never holds the lock.
    std::vector<std::chrono::steady_clock::time_point> m_requests;
    std::thread m_thread;
};

// Content-Length 4 matches the "busy" body. Retry-After is added only when the argument is not
// empty.
std::string Unavailable(const std::string& retryAfter)
{
    std::string answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\nConnection: close\r\n";
    if (!retryAfter.empty())
        answer += "Retry-After: " + retryAfter + "\r\n";
    return answer + "\r\nbusy";
}

// Milliseconds from a to b. It is negative when b comes first.
long long MsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

TEST(BackoffAgainstAService, TheCatalogueFetchAsksABoundedNumberOfTimesWithWaitsBetween)
{
    const struct {
        const char* retryAfter;
        size_t requests;
        long long minGapMs, maxGapMs;  // between two requests
        long long noted;               // what the schedule is told to wait
    } cases[] = {
        {"", 3, 0, 4500, -1},
        {"1", 3, 900, 5500, -1},
        {"3600", 1, 0, 0, 3600000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retryAfter);
        FixedAnswerService service(Unavailable(c.retryAfter));
        // Takes any value left by an earlier case, so the case's check sees only its own.
        TakeServiceRetryAfter();
        const CurlFileAnswer answer = FetchFileWithCurlBackingOff(wxString(service.Url("/ProductMaster.xml")),
                                                                  Root() + "/catalogue.xml", kOneMegabyte);
        // A 503 still counts as a finished transfer, so the exit code is 0 and the status carries
        // the answer.
        EXPECT_EQ(answer.exitCode, 0);
        EXPECT_EQ(answer.httpStatus, 503);
        const auto requests = service.Requests();
        ASSERT_EQ(requests.size(), c.requests);
        for (size_t i = 1; i < requests.size(); ++i) {
            EXPECT_GE(MsBetween(requests[i - 1], requests[i]), c.minGapMs);
            EXPECT_LE(MsBetween(requests[i - 1], requests[i]), c.maxGapMs);
        }
        if (c.noted > 0) {
            EXPECT_EQ(TakeServiceRetryAfter(), c.noted);
        }
    }
}

TEST(BackoffAgainstAService, AnAnswerThatWillNotChangeIsNotAskedAgain)
{
    FixedAnswerService service("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const CurlFileAnswer answer = FetchFileWithCurlBackingOff(wxString(service.Url("/x")), Root() + "/x", kOneMegabyte);
    EXPECT_EQ(answer.httpStatus, 404);
    // A 404 is not retryable, so exactly one request is made.
    EXPECT_EQ(service.Requests().size(), 1u);
}

TEST(BackoffAgainstAService, RecordQueriesWaitBetweenTheirCallsAndStopForALongRetryAfter)
{
    UseStagedToolLibraries();
    const struct {
        const char* retryAfter;
        size_t requests;
        long long minGapMs;
        long long noted;
    } cases[] = {
        {"", 3, 0, -1},
        {"1", 3, 900, 1000},
        {"7200", 1, 0, 7200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retryAfter);
        FixedAnswerService service(Unavailable(c.retryAfter));
        // Points the record library at this case's service.
        WriteNurvRecords(Object({{"service", service.Url("/records")}}));
        TakeServiceRetryAfter();
        NurvUpdateRecords records;
        const int status = RetrieveNurvUpdateInfo(NurvCaller::UpdateInfo, wxS("HFT"), wxS("en"), wxString(),
                                                  wxS("uid=1"), wxString(), wxString(), records);
        EXPECT_NE(status, 0);
        const auto requests = service.Requests();
        ASSERT_EQ(requests.size(), c.requests);
        for (size_t i = 1; i < requests.size(); ++i)
            EXPECT_GE(MsBetween(requests[i - 1], requests[i]), c.minGapMs);
        // A one-second Retry-After is noted here as 1000, and with no header the call returns -1.
        EXPECT_EQ(TakeServiceRetryAfter(), c.noted);
    }
}

// ---- The fleet ------------------------------------------------------------------------------------

// The model's claims on a small fleet (bench/fleet's fleet_simulation prints them and holds
// its verdicts at every size): against the program before pacing, the login wave's busiest
// minute is cut, the whole day's busiest minute too, and no fewer machines check that day.
TEST(FleetSimulation, PacingCutsTheLoginWaveAgainstThePredecessorAndChecksNoFewerMachines)
{
    // The comparison runs once for a 503 with Retry-After and once without.
    for (const bool announce : {false, true}) {
        SCOPED_TRACE(announce ? "503 with Retry-After" : "503 without Retry-After");
        FleetScenario scenario;
        scenario.machines = 20000;
        scenario.announceEnd = announce;
        scenario.client = FleetClient::Predecessor;
        const FleetFigures before = SimulateFleet(scenario);
        scenario.client = FleetClient::Paced;
        const FleetFigures paced = SimulateFleet(scenario);
        scenario.client = FleetClient::Storm;
        const FleetFigures storm = SimulateFleet(scenario);
        // The pre-pacing program's login wave must be at least three times the paced one. Its
        // busiest minute must be at least half again as large, and the storm client's load after
        // the outage at least five times the paced.
        EXPECT_GE(before.sustainedLoginWave, 3 * paced.sustainedLoginWave);
        EXPECT_GE(2 * before.peakMinute, 3 * paced.peakMinute);
        EXPECT_LT(paced.peakSecond, before.peakSecond);
        EXPECT_GE(storm.sustainedAfterOutage, 5 * paced.sustainedAfterOutage);
        EXPECT_GE(paced.checksDone, before.checksDone);
        EXPECT_EQ(paced.checksMissing, 0);
        EXPECT_GT(before.checksMissing, 0) << "the predecessor leaves a failed check to the next day";
        // Every start's dependency queries and every check's requests are counted.
        EXPECT_GE(paced.requests, scenario.machines * (scenario.productsPerMachine + 1 + scenario.dependencyQueries));
        EXPECT_GE(before.requests, before.checksDone * (scenario.productsPerMachine + 1) +
                                       scenario.machines * scenario.dependencyQueries);
    }
}

}  // namespace
