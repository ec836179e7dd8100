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
#include "ProgramSettings.h"
#include "LoopbackService.h"
#include "NurvStandIn.h"
#include "StagedProgram.h"
#include "TestRoot.h"

using namespace zarnu::test;

namespace {

constexpr long long kMinuteMs = 60000;
constexpr long long kDayMs = 86400000;

// ---- The random source and the spread -----------------------------------------------------------

TEST(MachineRandom, OneIdentityReplaysAndTwoIdentitiesDiffer)
{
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
        EXPECT_LT(lowest, window / 10);
        EXPECT_GT(highest, window * 9 / 10);
    }
}

TEST(CheckSpread, TheWindowIsASettingAndAtMostHalfThePeriod)
{
    // Without the setting: the default, bounded by half the period (the 3-minute marker).
    EXPECT_EQ(CheckSpreadWindowMs(kDayMs), kDefaultSpreadMinutes * kMinuteMs);
    EXPECT_EQ(CheckSpreadWindowMs(180000), 90000);
}

TEST(CheckSpread, TheSettingChangesTheWindow)
{
    const wxString settings = Root() + "/settings.json";
    ASSERT_TRUE(wxFile().Create(settings, true));
    wxFile(settings, wxFile::write).Write(wxS("{\"scheduledCheckSpreadMinutes\": \"30\"}"));
    SetProgramSettingsFileForTesting(settings);
    EXPECT_EQ(CheckSpreadWindowMs(kDayMs), 30 * kMinuteMs);
    EXPECT_EQ(CheckSpreadWindowMs(180000), 90000);
}

// ---- Back-off --------------------------------------------------------------------------------------

TEST(Backoff, RangesDoubleUpToTheCapAndRetryAfterIsHonoured)
{
    const BackoffPolicy policy{1000, 30000, 3, 0};
    const struct {
        int failures;
        long long retryAfterMs;
        long long low, high;  // the delay's bounds
    } cases[] = {
        {1, -1, 0, 1000},         {2, -1, 0, 2000},          {3, -1, 0, 4000},
        {6, -1, 0, 30000},        {40, -1, 0, 30000},
        // Retry-After, then a draw over at least as long again.
        {1, 500, 500, 1500},      {1, 5000, 5000, 10000},    {4, 6000, 6000, 14000},
        {3, 20000, 20000, 30000}, {1, 29500, 29500, 30000},  {1, 3600000, 30000, 30000},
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
        EXPECT_EQ(BackoffDelayMs(random, policy, c.failures, c.retryAfterMs, false), c.high) << "without jitter: the top";
        if (c.high > c.low) {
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
                ASSERT_GE(delay, std::min(period, kMinuteMs));
                ASSERT_LE(delay, period);
                if (retryAfter > 0) {
                    ASSERT_GE(delay, std::min(period, retryAfter));
                }
            }
    }
    const BackoffPolicy daily = ScheduledCheckBackoff(kDayMs);
    MachineRandom random("first");
    EXPECT_LE(BackoffDelayMs(random, daily, 1, -1), 6 * kMinuteMs) << "the first retry within minutes";
}

TEST(Backoff, ClientsThatFailedTogetherComeBackApart)
{
    std::set<long long> delays;
    for (int machine = 0; machine < 1000; ++machine) {
        MachineRandom random("install-" + std::to_string(machine));
        delays.insert(BackoffDelayMs(random, ScheduledCheckBackoff(kDayMs), 2, 300000));
    }
    EXPECT_GT(delays.size(), 990u) << "clients in step";
}

TEST(Backoff, OnlyAnswersThatMayChangeAreAskedAgain)
{
    const struct {
        int status;
        bool retry;
    } cases[] = {{0, true},     {408, true},  {429, true},  {500, true},  {502, true},  {503, true},
                 {504, true},   {599, true},  {200, false}, {301, false}, {400, false}, {401, false},
                 {403, false},  {404, false}, {410, false}, {600, false}};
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
        m_socket = ListenOnLoopback(64, m_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~FixedAnswerService()
    {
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
    std::vector<std::chrono::steady_clock::time_point> m_requests;
    std::thread m_thread;
};

std::string Unavailable(const std::string& retryAfter)
{
    std::string answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\nConnection: close\r\n";
    if (!retryAfter.empty())
        answer += "Retry-After: " + retryAfter + "\r\n";
    return answer + "\r\nbusy";
}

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
        TakeServiceRetryAfter();
        const CurlFileAnswer answer = FetchFileWithCurlBackingOff(wxString(service.Url("/ProductMaster.xml")),
                                                                  Root() + "/catalogue.xml");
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
    const CurlFileAnswer answer = FetchFileWithCurlBackingOff(wxString(service.Url("/x")), Root() + "/x");
    EXPECT_EQ(answer.httpStatus, 404);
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
        EXPECT_EQ(TakeServiceRetryAfter(), c.noted);
    }
}

// ---- The fleet ------------------------------------------------------------------------------------

TEST(FleetSimulation, PacingCutsTheLoginWaveAndTheBurstAfterAnOutageFiveFold)
{
    for (const bool announce : {false, true}) {
        SCOPED_TRACE(announce ? "503 with Retry-After" : "503 without Retry-After");
        FleetScenario scenario;
        scenario.machines = 200000;
        scenario.announceEnd = announce;
        scenario.paced = false;
        const FleetFigures unpaced = SimulateFleet(scenario);
        scenario.paced = true;
        const FleetFigures paced = SimulateFleet(scenario);
        EXPECT_GE(unpaced.sustainedLoginWave, 5 * paced.sustainedLoginWave);
        EXPECT_GE(unpaced.sustainedAfterOutage, 5 * paced.sustainedAfterOutage);
        // One second's count is noisy on a fleet this small (fleet_simulation checks the
        // five-fold cut of the busiest second on a million machines).
        EXPECT_GE(unpaced.peakLoginWave, 3 * paced.peakLoginWave);
        EXPECT_GE(unpaced.peakAfterOutage, 5 * paced.peakAfterOutage);
        EXPECT_LT(paced.p99, unpaced.p99);
        // Pacing delays checks; it loses none.
        EXPECT_EQ(paced.checksMissing, 0);
        EXPECT_EQ(paced.checksDone, scenario.machines);
        long long requests = 0;
        for (const uint32_t n : paced.perSecond)
            requests += n;
        EXPECT_GE(requests, scenario.machines * (scenario.productsPerMachine + 1));
    }
}

}  // namespace
