// The logger: line format, levels, configuration, rotation, threads and retention.
// Every test case runs in a process of its own, so each one builds the logger afresh.
#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <cstdlib>
#include <limits>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/datetime.h>

#include "GlobalUtils.h"
#include "JsonUtil.h"
#include "Logger.h"
#include "ProgramFolders.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "platform/Clock.h"

namespace fs = std::filesystem;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
const char kStamp[] = "2025_01_31_09_05_07";

// Fixes the clock at 2025-01-31 09:05:07 and points the logger at a configuration
// folder inside the test's root; writes "logconfig.json" there when text is given.
void PrepareLogger(const std::string* configText = nullptr)
{
    platform::SetClock(wxDateTime(31, wxDateTime::Jan, 2025, 9, 5, 7));
    const wxString folder = Root() + "/config";
    fs::create_directories(std::string(folder.utf8_str()));
    if (configText) {
        ASSERT_TRUE(WriteTextFile(folder + "/logconfig.json", *configText));
    }
    Logger::SetConfigFolderForTesting(folder);
}

void PrepareLogger(const std::string& configText)
{
    PrepareLogger(&configText);
}

fs::path LogsFolder()
{
    return fs::path(std::string(GetUserDataSubFolder("Logs").utf8_str()));
}

std::string LogFile(const std::string& name, int index)
{
    char number[16];
    std::snprintf(number, sizeof number, "%05d", index);
    return (LogsFolder() / (name + "_" + kStamp + "_" + number + ".log")).string();
}

std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadTextFile(wxString::FromUTF8(path)));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A file of the given size without writing its bytes.
void MakeSizedFile(const fs::path& path, uint64_t size)
{
    std::ofstream(path.string()).close();
    fs::resize_file(path, size);
}

std::vector<std::string> FileNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string RunFile(const std::string& prefix, const std::string& stamp, int index)
{
    char number[16];
    std::snprintf(number, sizeof number, "%05d", index);
    return prefix + "_" + stamp + "_" + number + ".log";
}

}  // namespace

TEST(Logger, WritesTheLineFormatIntoTheFirstFileOfTheRun)
{
    PrepareLogger();
    const int line = __LINE__ + 1;
    VYX_LOG(Error) << "Failed to open " << wxString("C:\\x.json");

    const Logger& logger = Logger::GetInstance();
    EXPECT_EQ(logger.GetStartStamp(), kStamp);
    EXPECT_EQ(std::string(logger.GetCurrentLogFilePath().utf8_str()), LogFile("VYX", 0));
    const auto lines = Lines(LogFile("VYX", 0));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "2025-01-31 09:05:07 <Error> LoggerTest.cpp::TestBody::" + std::to_string(line) +
                            " Failed to open C:\\x.json");
}

TEST(Logger, WithoutConfigurationEveryLevelIsWrittenWithBuiltInLimits)
{
    PrepareLogger();
    VYX_LOG(Trace) << "trace";
    const Logger& logger = Logger::GetInstance();
    EXPECT_FALSE(logger.IsConfigLoaded());
    EXPECT_EQ(logger.GetThreshold(), LogSeverity::Trace);
    EXPECT_EQ(logger.GetLogFileName(), "VYX");
    EXPECT_EQ(logger.GetMaxLogFileSize(), 10485760u);
    EXPECT_EQ(logger.GetMaxTotalLogFilesSize(), 104857600u);
    EXPECT_EQ(logger.GetMaxTotalLogFilesRetained(), 10u);
    ASSERT_EQ(Lines(LogFile("VYX", 0)).size(), 1u);
    EXPECT_NE(Lines(LogFile("VYX", 0))[0].find("<Trace>"), std::string::npos);
}

TEST(Logger, StreamsEachOperandTypeAsSpecified)
{
    PrepareLogger();
    VYX_LOG(Info) << 42 << " " << -7L << " " << 4294967295UL << " " << -9000000000LL << " " << true << false << " "
                  << std::string("a\0b", 3) << " " << L"wide" << " "
                  << wxString::FromUTF8("Gr\xC3\xBC\xC3\x9F"
                                        "e")
                  << " " << static_cast<const char*>(nullptr) << "end";
    const std::string text = ReadTextFile(wxString::FromUTF8(LogFile("VYX", 0)));
    const std::string expected = "42 -7 4294967295 -9000000000 10 a\\x00b wide Gr\xC3\xBC\xC3\x9F"
                                 "e end\n";
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
}

TEST(Logger, CutsSourcePathAndFunctionName)
{
    PrepareLogger();
    MakeLogRecord(LogSeverity::Warning, "C:\\src\\wxJIVUpdater\\JsonUtil.cpp", "JsonUtil::ParseJson", 81) << "a";
    MakeLogRecord(LogSeverity::Warning, "/src/wxJIVUpdater/Product.cpp", "Outer::Inner::Run", 7) << "b";
    MakeLogRecord(LogSeverity::Warning, "Bare.cpp", "FreeFunction", 3) << "c";
    MakeLogRecord(LogSeverity::Warning, "NoExtension", "f", 4) << "d";
    const auto lines = Lines(LogFile("VYX", 0));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(20), "<Warning> JsonUtil.cpp::ParseJson::81 a");
    EXPECT_EQ(lines[1].substr(20), "<Warning> Product.cpp::Run::7 b");
    EXPECT_EQ(lines[2].substr(20), "<Warning> Bare.cpp::FreeFunction::3 c");
    EXPECT_EQ(lines[3].substr(20), "<Warning> NoExtension::f::4 d");
}

TEST(Logger, EmptyTextWritesNothingEvenAtFatal)
{
    PrepareLogger();
    VYX_LOG(Fatal) << "";
    VYX_LOG(Fatal);
    EXPECT_FALSE(fs::exists(LogFile("VYX", 0)));
    VYX_LOG(Fatal) << "now";
    EXPECT_EQ(Lines(LogFile("VYX", 0)).size(), 1u);
}

TEST(Logger, EmbeddedLineBreaksAreWrittenAsTheyAre)
{
    PrepareLogger();
    VYX_LOG(Info) << "first\nsecond";
    const auto lines = Lines(LogFile("VYX", 0));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "second");
}

// Values from outside (catalogue fields, addresses, definition paths) cannot begin a log
// line of their own or hide part of one: their control characters are escaped. The
// program's own literal texts keep their line breaks.
TEST(Logger, OutsideTextCannotBeginALogLine)
{
    PrepareLogger();
    const struct {
        const char* name;
        std::string value;
        std::string logged;
    } cases[] = {
        {"line feed", "a\n2025-01-31 09:05:07 <Fatal> x.cpp::f::1 forged",
         "a\\n2025-01-31 09:05:07 <Fatal> x.cpp::f::1 forged"},
        {"carriage return", "a\rb", "a\\rb"},
        {"CR LF", "a\r\nb", "a\\r\\nb"},
        {"tab", "a\tb", "a\\tb"},
        {"escape and bell", "a\x1B[2Jb\x07", "a\\x1B[2Jb\\x07"},
        {"delete", "a\x7F", "a\\x7F"},
        {"next line (C1)",
         "a\xC2\x85"
         "b",
         "a\\u0085b"},
        {"line separator",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a\\u2028b\\u2029"},
        {"ordinary text kept",
         "C:\\Program Files\\Zarnu Gr\xC3\xBC\xC3\x9F"
         "e",
         "C:\\Program Files\\Zarnu Gr\xC3\xBC\xC3\x9F"
         "e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = LogFile("VYX", 0);
        const size_t before = Lines(file).size();
        VYX_LOG(Info) << "wx:" << wxString::FromUTF8(c.value.data(), c.value.size());
        VYX_LOG(Info) << "std:" << c.value;
        const auto lines = Lines(file);
        ASSERT_EQ(lines.size(), before + 2);
        EXPECT_EQ(lines[before].substr(lines[before].find(" wx:") + 4), c.logged);
        EXPECT_EQ(lines[before + 1].substr(lines[before + 1].find(" std:") + 5), c.logged);
    }
    VYX_LOG(Info) << L"wide\nline";
    EXPECT_NE(Lines(LogFile("VYX", 0)).back().find("wide\\nline"), std::string::npos);
}

TEST(Logger, OutsideTextCannotHideOrTurnALogLine)
{
    PrepareLogger();
    // Narrow text: every byte that is not well-formed UTF-8 is escaped, and so are the
    // bidirectional controls; the file stays valid UTF-8.
    const struct {
        const char* name;
        std::string value;
        std::string logged;
    } bytes[] = {
        {"right-to-left override",
         "invoice\xE2\x80\xAE"
         "fdp.exe",
         "invoice\\u202Efdp.exe"},
        {"isolates and marks", "\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C", "\\u2066x\\u2069\\u200F\\u061C"},
        {"stray continuation byte", "a\x80z", "a\\x80z"},
        {"Latin-1 byte", "caf\xE9", "caf\\xE9"},
        {"overlong slash",
         "a\xC0\xAF"
         "b",
         "a\\xC0\\xAFb"},
        {"encoded surrogate",
         "a\xED\xA0\x80"
         "b",
         "a\\xED\\xA0\\x80b"},
        {"cut short at the end", "a\xE2\x82", "a\\xE2\\x82"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"four-byte character kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : bytes) {
        SCOPED_TRACE(c.name);
        VYX_LOG(Info) << "std:" << c.value;
        const std::string line = Lines(LogFile("VYX", 0)).back();
        EXPECT_EQ(line.substr(line.find(" std:") + 5), c.logged);
    }
    // Texts of the GUI library: a lone surrogate is escaped, and the rest of the text kept.
    const struct {
        const char* name;
        wxString value;
        std::string logged;
    } texts[] = {
        {"lone high surrogate", wxString(L"a") + wxUniChar(0xD800) + L"b", "a\\uD800b"},
        {"lone low surrogate", wxString(wxUniChar(0xDC01)) + L"\u00fc", "\\uDC01\xC3\xBC"},
        {"override", wxString(L"x\u202Ey"), "x\\u202Ey"},
    };
    for (const auto& c : texts) {
        SCOPED_TRACE(c.name);
        VYX_LOG(Info) << "wx:" << c.value;
        const std::string line = Lines(LogFile("VYX", 0)).back();
        EXPECT_EQ(line.substr(line.find(" wx:") + 4), c.logged);
    }
}

TEST(Logger, CredentialsInAddressesAreMasked)
{
    PrepareLogger();
    const struct {
        std::string value;
        std::string logged;
    } cases[] = {
        {"https://user:secret@host/p?q=1", "https://user:****@host/p?q=1"},
        {"get http://a:b@c:8080 and ftp://x:y@z/f", "get http://a:****@c:8080 and ftp://x:****@z/f"},
        {"http://token@host/", "http://****@host/"},
        {"\"http://u:p@w@host\"", "\"http://u:****@host\""},
        {"https://host/path@v2", "https://host/path@v2"},
        {"mailto:someone@host", "mailto:someone@host"},
        {"-x http://proxy:3128", "-x http://proxy:3128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        VYX_LOG(Debug) << "std:" << c.value;
        VYX_LOG(Debug) << "wx:" << wxString::FromUTF8(c.value);
        const auto lines = Lines(LogFile("VYX", 0));
        const std::string& std = lines[lines.size() - 2];
        const std::string& wx = lines.back();
        EXPECT_EQ(std.substr(std.find(" std:") + 5), c.logged);
        EXPECT_EQ(wx.substr(wx.find(" wx:") + 4), c.logged);
        EXPECT_EQ(MaskAddressCredentials(c.value), c.logged);
    }
}

TEST(Logger, MovedRecordWritesOnce)
{
    PrepareLogger();
    {
        LogRecord record = MakeLogRecord(LogSeverity::Info, __FILE__, __FUNCTION__, __LINE__);
        record << "moved";
        LogRecord target(std::move(record));
        EXPECT_TRUE(record.GetText().empty());
    }
    EXPECT_EQ(Lines(LogFile("VYX", 0)).size(), 1u);
}

// A thread keeps one text and one line between its records: a record made while another is
// open (a value that logs as it is computed) and the records after a long one are whole.
std::string LoggedValue(const std::string& value)
{
    VYX_LOG(Warning) << "inner " << value;
    return value;
}

TEST(Logger, RecordsMadeWhileAnotherIsOpenAndAfterALongOneAreWhole)
{
    PrepareLogger();
    const std::string longText(10000, 'L');
    VYX_LOG(Warning) << "outer " << LoggedValue("first") << " " << LoggedValue("second") << " end";
    VYX_LOG(Warning) << longText;
    VYX_LOG(Warning) << "short";
    std::thread([] { VYX_LOG(Warning) << "other thread " << LoggedValue("third"); }).join();
    const auto lines = Lines(LogFile("VYX", 0));
    std::vector<std::string> texts;
    for (const auto& line : lines) {
        // "<date> <time> <Level> <file>::<function>::<line> <text>"
        size_t at = 0;
        for (int space = 0; space < 4 && at != std::string::npos; ++space)
            at = line.find(' ', at) + 1;
        texts.push_back(line.substr(at));
    }
    const std::vector<std::string> expected = {"inner first", "inner second", "outer first second end", longText,
                                               "short",       "inner third",  "other thread third"};
    EXPECT_EQ(texts, expected);
}

TEST(Logger, DebugThresholdDropsInfoAndKeepsHigherAndUnknownLevels)
{
    PrepareLogger(std::string(R"({"logSeverityLevel": "Debug"})"));
    VYX_LOG(Trace) << "trace";
    VYX_LOG(Info) << "info";
    VYX_LOG(Debug) << "debug";
    VYX_LOG(Warning) << "warning";
    VYX_LOG_AT(static_cast<LogSeverity>(7)) << "seven";
    VYX_LOG_AT(static_cast<LogSeverity>(-1)) << "negative";

    const auto lines = Lines(LogFile("VYX", 0));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("<Debug>"), std::string::npos);
    EXPECT_NE(lines[1].find("<Warning>"), std::string::npos);
    EXPECT_NE(lines[2].find("<Debug>"), std::string::npos);
    EXPECT_NE(lines[2].find(" seven"), std::string::npos);
}

TEST(Logger, DisabledRecordFormatsNothing)
{
    PrepareLogger(std::string(R"({"logSeverityLevel": "Error"})"));
    LogRecord record = MakeLogRecord(LogSeverity::Warning, "x.cpp", "f", 1);
    record << "dropped" << 5;
    EXPECT_FALSE(record.IsEnabled());
    EXPECT_TRUE(record.GetText().empty());
    EXPECT_TRUE(record.GetSourceFileName().empty());
}

TEST(Logger, SeverityNameTables)
{
    const std::vector<std::pair<std::string, LogSeverity>> rows = {
        {"Trace", LogSeverity::Trace},     {"Info", LogSeverity::Info},   {"Debug", LogSeverity::Debug},
        {"Warning", LogSeverity::Warning}, {"Error", LogSeverity::Error}, {"Critical", LogSeverity::Critical},
        {"Fatal", LogSeverity::Fatal},
    };
    for (const auto& [name, severity] : rows) {
        EXPECT_EQ(Logger::SeverityFromName(name), severity) << name;
        EXPECT_EQ(Logger::SeverityName(severity), name);
    }
    EXPECT_EQ(Logger::SeverityFromName("error"), LogSeverity::Debug);
    EXPECT_EQ(Logger::SeverityFromName(""), LogSeverity::Debug);
    EXPECT_EQ(Logger::SeverityName(static_cast<LogSeverity>(7)), "Debug");
    EXPECT_EQ(Logger::SeverityName(static_cast<LogSeverity>(-3)), "Debug");
}

// ---------------------------------------------------------------------------------------
// Configuration: one process per row.

struct ConfigCase {
    const char* label;
    std::string text;  // content of logconfig.json
    bool loaded;
    LogSeverity threshold;
    std::string name;
    uint64_t fileSize;
    uint64_t totalSize;
    uint32_t retained;
};

void PrintTo(const ConfigCase& c, std::ostream* os)
{
    *os << c.label;
}

class LoggerConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(LoggerConfig, GivesTheExpectedSettings)
{
    const ConfigCase& c = GetParam();
    PrepareLogger(c.text);
    VYX_LOG(Critical) << "probe";
    const Logger& logger = Logger::GetInstance();
    EXPECT_EQ(logger.IsConfigLoaded(), c.loaded);
    EXPECT_EQ(logger.GetThreshold(), c.threshold);
    EXPECT_EQ(logger.GetLogFileName(), c.name);
    EXPECT_EQ(logger.GetMaxLogFileSize(), c.fileSize);
    EXPECT_EQ(logger.GetMaxTotalLogFilesSize(), c.totalSize);
    EXPECT_EQ(logger.GetMaxTotalLogFilesRetained(), c.retained);

    // Whatever the file said, the record lands in the log folder and nowhere else; nothing
    // the configuration reading itself reported reached the log, and a file that could
    // not be used is said once, in a line before the first record.
    const std::string path(logger.GetCurrentLogFilePath().utf8_str());
    EXPECT_EQ(fs::path(path).parent_path(), LogsFolder().parent_path());
    const auto lines = Lines(LogFile(c.name, 0));
    ASSERT_EQ(lines.size(), c.loaded ? 1u : 2u);
    EXPECT_NE(lines.back().find(" probe"), std::string::npos);
    if (!c.loaded) {
        EXPECT_EQ(lines[0].find("2025-01-31 09:05:07 <Warning> Logger.cpp::Logger::0 The log settings "), 0u)
            << lines[0];
        EXPECT_NE(lines[0].find("logconfig.json could not be used"), std::string::npos) << lines[0];
    }
}

constexpr uint64_t kDefFile = 10485760, kDefTotal = 104857600;
INSTANTIATE_TEST_SUITE_P(
    Rows, LoggerConfig,
    ::testing::Values(
        ConfigCase{"AllKeys",
                   R"({"isConsoleLoggingOn": false, "isFileLoggingOn": false, "maxLogFileSize": 2048,
                       "logFileName": "App", "logSeverityLevel": "Warning", "maxTotalLogFilesSize": 4096,
                       "maxTotalLogFilesRetained": 3})",
                   true, LogSeverity::Warning, "App", 2048, 4096, 3},
        ConfigCase{"EmptyObject", "{}", true, LogSeverity::Trace, "VYX", kDefFile, kDefTotal, 10},
        ConfigCase{"LowerCaseLevel", R"({"logSeverityLevel": "error"})", true, LogSeverity::Debug, "VYX", kDefFile,
                   kDefTotal, 10},
        ConfigCase{"UnknownLevel", R"({"logSeverityLevel": "Verbose"})", true, LogSeverity::Debug, "VYX", kDefFile,
                   kDefTotal, 10},
        ConfigCase{"Damaged", R"({"logSeverityLevel": "Fatal")", false, LogSeverity::Trace, "VYX", kDefFile, kDefTotal,
                   10},
        ConfigCase{"Empty", "", false, LogSeverity::Trace, "VYX", kDefFile, kDefTotal, 10},
        ConfigCase{"NotUtf8", "{\"logFileName\": \"\xff\xfe\"}", false, LogSeverity::Trace, "VYX", kDefFile, kDefTotal,
                   10},
        ConfigCase{"RootIsArray", R"([{"logSeverityLevel": "Fatal"}])", false, LogSeverity::Trace, "VYX", kDefFile,
                   kDefTotal, 10},
        ConfigCase{"WrongTypesKeepDefaults",
                   R"({"maxLogFileSize": "big", "maxTotalLogFilesSize": -5, "maxTotalLogFilesRetained": 4294967296,
                       "logFileName": 12, "logSeverityLevel": 4})",
                   true, LogSeverity::Trace, "VYX", kDefFile, kDefTotal, 10},
        ConfigCase{"ParentFolderName", R"({"logFileName": "../../escaped"})", true, LogSeverity::Trace, "VYX", kDefFile,
                   kDefTotal, 10},
        ConfigCase{"AbsoluteName", R"({"logFileName": "/tmp/escaped"})", true, LogSeverity::Trace, "VYX", kDefFile,
                   kDefTotal, 10},
        ConfigCase{"BackslashName", R"({"logFileName": "..\\escaped"})", true, LogSeverity::Trace, "VYX", kDefFile,
                   kDefTotal, 10},
        ConfigCase{"NameWithUnderscore", R"({"logFileName": "VYX_Main"})", true, LogSeverity::Trace, "VYX_Main",
                   kDefFile, kDefTotal, 10}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.label); });

TEST(Logger, ConfigurationFolderThatIsNotAFileGivesDefaults)
{
    PrepareLogger();
    fs::create_directories(std::string((Root() + "/config/logconfig.json").utf8_str()));
    VYX_LOG(Info) << "x";
    EXPECT_FALSE(Logger::GetInstance().IsConfigLoaded());
    const auto lines = Lines(LogFile("VYX", 0));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("logconfig.json could not be used"), std::string::npos);
}

// The first record of the process may come from the JSON helpers themselves, from
// several threads at once, while the logger reads its configuration through them.
TEST(Logger, FirstRecordsFromJsonHelpersOnManyThreadsDoNotDeadlock)
{
    PrepareLogger(std::string("{ damaged"));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&go, t] {
            while (!go)
                std::this_thread::yield();
            Json::Value value;
            EXPECT_EQ(JsonUtil::ReadJson(Root() + "/missing" + wxString::Format("%d", t) + ".json", value), 2);
        });
    go = true;
    for (auto& thread : threads)
        thread.join();

    // The settings that could not be used, said once, then eight "Failed to open" lines,
    // and nothing from the configuration reading.
    auto lines = Lines(LogFile("VYX", 0));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_NE(lines[0].find("logconfig.json could not be used"), std::string::npos);
    lines.erase(lines.begin());
    for (const auto& line : lines) {
        EXPECT_NE(line.find("<Critical> JsonUtil.cpp::ReadJson::"), std::string::npos) << line;
        EXPECT_EQ(line.find("logconfig"), std::string::npos) << line;
    }
}

// ---------------------------------------------------------------------------------------
// Rotation

TEST(Logger, RotatesOnlyWhenAWriteLeavesTheFileLargerThanTheLimit)
{
    // Every line below is 56 bytes: "2025-01-31 09:05:07 <Info> x.cpp::f::1 " + 16 + "\n".
    const std::string text = "0123456789abcdef";
    const size_t lineLength = std::string("2025-01-31 09:05:07 <Info> x.cpp::f::1 ").size() + text.size() + 1;
    PrepareLogger("{\"maxLogFileSize\": " + std::to_string(2 * lineLength) + "}");
    for (int i = 0; i < 4; ++i)
        MakeLogRecord(LogSeverity::Info, "x.cpp", "f", 1) << text;

    // Two lines reach the limit exactly and do not rotate; the third crosses it and stays;
    // the fourth begins the next file.
    EXPECT_EQ(Lines(LogFile("VYX", 0)).size(), 3u);
    EXPECT_EQ(fs::file_size(LogFile("VYX", 0)), 3 * lineLength);
    EXPECT_EQ(Lines(LogFile("VYX", 1)).size(), 1u);
    EXPECT_EQ(std::string(Logger::GetInstance().GetCurrentLogFilePath().utf8_str()), LogFile("VYX", 1));
}

TEST(Logger, UnwritableLogsFolderLosesRecordsAndKeepsRunning)
{
    PrepareLogger();
    // A file where the "Logs" folder belongs: the folder cannot be made (also for root).
    const wxString userData = GetUserDataFolderPath();
    fs::create_directories(std::string(userData.utf8_str()));
    ASSERT_TRUE(WriteTextFile(userData + "/Logs", "not a folder"));

    VYX_LOG(Error) << "lost 1";
    VYX_LOG(Error) << "lost 2";
    const Logger& logger = Logger::GetInstance();
    EXPECT_EQ(logger.GetLogFolder(), userData + "/Logs/");
    EXPECT_TRUE(logger.GetCurrentLogFilePath().EndsWith("_00002.log"));
    EXPECT_EQ(ReadTextFile(userData + "/Logs"), "not a folder");
    logger.CleanupOldLogFiles(logger.GetLogFolder());  // finds no folder, does nothing
    EXPECT_EQ(ReadTextFile(userData + "/Logs"), "not a folder");
}

// A full disk: a record that does not fit leaves no fragment, and once there is room
// again one line says how many records were lost, before the next record.
TEST(Logger, FullDiskLosesWholeRecordsAndSaysHowMany)
{
    PrepareLogger();
    VYX_LOG(Info) << "before the disk filled";
    const std::string path = LogFile("VYX", 0);
    const uint64_t size = fs::file_size(path);

    // The file may grow by 150 bytes only: a 100-byte record fits, the next is cut short.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit limited = original;
    limited.rlim_cur = size + 150;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string filler(50, 'x');
    for (int i = 1; i <= 4; ++i)
        VYX_LOG(Info) << "record " << i << " " << filler;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);
    VYX_LOG(Info) << "after the disk had room again";

    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 4u);
    const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d <\w+> [^ ]+::\w+::\d+ .*)");
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
    EXPECT_NE(lines[0].find("before the disk filled"), std::string::npos);
    EXPECT_NE(lines[1].find("record 1 "), std::string::npos);
    EXPECT_NE(lines[2].find("<Error> Logger.cpp::Write::0 3 log records were lost"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("after the disk had room again"), std::string::npos);
    const std::string text = ReadTextFile(wxString::FromUTF8(path));
    EXPECT_EQ(text.back(), '\n');
}

TEST(Logger, ManyThreadsWriteWholeLinesAcrossRotations)
{
    PrepareLogger(std::string(R"({"maxLogFileSize": 4096})"));
    constexpr int kThreads = 8, kRecords = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i)
                VYX_LOG(Info) << "thread " << t << " record " << i << " "
                              << std::string(static_cast<size_t>(i % 50), 'x');
        });
    for (auto& thread : threads)
        thread.join();

    const std::regex pattern(
        R"(2025-01-31 09:05:07 <Info> LoggerTest\.cpp::operator\(\)::\d+ thread (\d) record (\d+) x*)");
    std::vector<std::vector<int>> seen(kThreads);
    int files = 0;
    for (const auto& name : FileNames(LogsFolder())) {
        ++files;
        const auto path = (LogsFolder() / name).string();
        EXPECT_LE(fs::file_size(path), 4096u + 200u) << name;
        for (const auto& line : Lines(path)) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
            const int t = std::stoi(match[1]);
            const int i = std::stoi(match[2]);
            EXPECT_EQ(line.size() - line.find_last_of(' ') - 1, static_cast<size_t>(i % 50)) << line;
            seen[static_cast<size_t>(t)].push_back(i);
        }
    }
    EXPECT_GT(files, 10);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[static_cast<size_t>(t)].size(), static_cast<size_t>(kRecords)) << t;
        std::sort(seen[static_cast<size_t>(t)].begin(), seen[static_cast<size_t>(t)].end());
        for (int i = 0; i < kRecords; ++i)
            EXPECT_EQ(seen[static_cast<size_t>(t)][static_cast<size_t>(i)], i);
    }
}

// Two runs started in the same second share their files. Another run's appends are
// played here by writing to the file directly, between this run's records.
void AppendAsAnotherRun(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
}

// Another run took the file past the limit: this run's next record begins the next file
// instead of adding to the full one.
TEST(Logger, FileFilledByAnotherRunIsLeftToIt)
{
    PrepareLogger(std::string(R"({"maxLogFileSize": 2000})"));
    VYX_LOG(Info) << "first of this run";
    const std::string first = LogFile("VYX", 0);
    const std::string other = "2025-01-31 09:05:07 <Info> other.cpp::f::1 " + std::string(1990, 'o') + "\n";
    AppendAsAnotherRun(first, other);
    const uint64_t filled = fs::file_size(first);
    ASSERT_GT(filled, 2000u);

    VYX_LOG(Info) << "second of this run";
    EXPECT_EQ(fs::file_size(first), filled) << "nothing more goes into a file past its limit";
    const auto next = Lines(LogFile("VYX", 1));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_NE(next[0].find("second of this run"), std::string::npos);
}

// A record cut short by a full disk is taken back, and only that record: the lines that
// another run appended after this run's last record stay.
TEST(Logger, ShortWriteTakesBackOnlyItsOwnPiece)
{
    PrepareLogger();
    VYX_LOG(Info) << "mine before";
    const std::string path = LogFile("VYX", 0);
    const std::string other = "2025-01-31 09:05:07 <Info> other.cpp::f::1 line of the other run\n";
    AppendAsAnotherRun(path, other);
    const uint64_t size = fs::file_size(path);

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit limited = original;
    limited.rlim_cur = size + 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    VYX_LOG(Info) << "cut short " << std::string(100, 'x');
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);

    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 2u) << ReadTextFile(wxString::FromUTF8(path));
    EXPECT_NE(lines[0].find("mine before"), std::string::npos);
    EXPECT_EQ(lines[1] + "\n", other) << "the other run's line stays whole";
    EXPECT_EQ(fs::file_size(path), size);
}

// Two real runs with the same start stamp write at the same time: every file keeps
// within the limit and one line, every line is whole, and no record of either is lost.
// Far below the limit records go without the file's lock, near it with the lock: a limit
// under the unlocked room, one whose first few kilobytes go unlocked, and one never reached.
class LoggerSharedFiles : public ::testing::TestWithParam<uint64_t> {};

INSTANTIATE_TEST_SUITE_P(Limits, LoggerSharedFiles, ::testing::Values(2000u, 70000u, 10485760u));

TEST_P(LoggerSharedFiles, TwoRunsInTheSameSecondShareFilesWithinTheLimit)
{
    const uint64_t kLimit = GetParam();
    constexpr int kRecords = 300;
    std::vector<pid_t> runs;
    for (int run = 0; run < 2; ++run) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            PrepareLogger(R"({"maxLogFileSize": )" + std::to_string(kLimit) + "}");
            for (int i = 0; i < kRecords; ++i)
                VYX_LOG(Info) << "run " << run << " record " << i << " "
                              << std::string(static_cast<size_t>(i % 40), 'r');
            std::_Exit(0);
        }
        runs.push_back(pid);
    }
    for (pid_t pid : runs) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const std::regex pattern(R"(2025-01-31 09:05:07 <Info> LoggerTest\.cpp::TestBody::\d+ run (\d) record (\d+) r*)");
    std::vector<std::vector<int>> seen(2);
    size_t longest = 0;
    std::vector<std::pair<std::string, uint64_t>> sizes;
    for (const auto& name : FileNames(LogsFolder())) {
        const auto path = (LogsFolder() / name).string();
        sizes.emplace_back(name, fs::file_size(path));
        for (const auto& line : Lines(path)) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, pattern)) << name << ": " << line;
            seen[static_cast<size_t>(std::stoi(match[1]))].push_back(std::stoi(match[2]));
            longest = std::max(longest, line.size() + 1);
        }
    }
    for (const auto& [name, size] : sizes)
        EXPECT_LE(size, kLimit + longest) << name;
    for (auto& records : seen) {
        ASSERT_EQ(records.size(), static_cast<size_t>(kRecords));
        std::sort(records.begin(), records.end());
        for (int i = 0; i < kRecords; ++i)
            EXPECT_EQ(records[static_cast<size_t>(i)], i);
    }
}

// A name in the test's root outside the log folder, holding text.
fs::path OutsideFile(const std::string& name, const std::string& text)
{
    const fs::path outside = fs::path(std::string(Root().utf8_str())) / name;
    std::ofstream(outside) << text;
    return outside;
}

// The current file stays open between records. When it goes away under the running
// program, or another file takes its name, the first record after the next look begins it
// again under its name; a link planted in its place (symbolic, or a hard link renamed over
// it) is never written through, neither before that look nor after it.
TEST(Logger, RemovedOrReplacedFileIsBegunAgain)
{
    enum class Plant { Nothing, SymbolicLink, HardLinkRenamedOver };
    const struct {
        const char* name;
        Plant plant;
    } table[] = {{"removed", Plant::Nothing},
                 {"replaced by a symbolic link", Plant::SymbolicLink},
                 {"replaced by a hard link renamed over it", Plant::HardLinkRenamedOver}};
    PrepareLogger();
    // The looks come only when the test asks: a slow machine must not bring one early.
    Logger::GetInstance().SetFileLookIntervalForTesting(std::numeric_limits<int64_t>::max() / 4);
    struct IntervalBack {
        ~IntervalBack() { Logger::GetInstance().SetFileLookIntervalForTesting(Logger::kFileLookIntervalMs); }
    } intervalBack;
    VYX_LOG(Info) << "first";
    const std::string path = LogFile("VYX", 0);
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const fs::path outside = OutsideFile(std::string("outside-") + row.name, "not the log\n");
        if (row.plant == Plant::HardLinkRenamedOver) {
            const std::string second = path + ".new";
            fs::create_hard_link(outside, second);
            ASSERT_EQ(::rename(second.c_str(), path.c_str()), 0);
        } else {
            ASSERT_TRUE(fs::remove(path));
            if (row.plant == Plant::SymbolicLink)
                fs::create_symlink(outside, path);
        }
        VYX_LOG(Info) << "at once after " << row.name;  // before the next look: into the old file
        Logger::GetInstance().LookAtTheFileOnTheNextRecordForTesting();
        VYX_LOG(Info) << "after " << row.name;
        ASSERT_FALSE(fs::is_symlink(path));
        EXPECT_EQ(fs::hard_link_count(path), 1u);
        EXPECT_FALSE(fs::equivalent(path, outside));
        const auto lines = Lines(path);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(std::string("after ") + row.name), std::string::npos) << lines[0];
        EXPECT_EQ(ReadTextFile(wxString::FromUTF8(outside.string())), "not the log\n");
        VYX_LOG(Info) << "next " << row.name;
        EXPECT_EQ(Lines(path).size(), 2u) << "the new file is the one kept open";
    }
    EXPECT_EQ(std::string(Logger::GetInstance().GetCurrentLogFilePath().utf8_str()), path);

    // On the program's own clock: a removal is noticed by a record once the interval passed.
    Logger::GetInstance().SetFileLookIntervalForTesting(Logger::kFileLookIntervalMs);
    ASSERT_TRUE(fs::remove(path));
    const bool begunAgain = zarnu::test::WaitUntil(
        [&] {
            if (fs::exists(path))
                return true;
            VYX_LOG(Info) << "until the removal is noticed";
            return false;
        },
        30000, std::chrono::milliseconds(10));
    EXPECT_TRUE(begunAgain) << "the file was never begun again";
}

// Another name given to the open file (a hard link made elsewhere, the name left as it is):
// the file is no longer the log's alone, and no record is written into it after the next
// look; they go to a new file under the log's name.
TEST(Logger, AFileGivenASecondNameGetsNoMoreRecords)
{
    PrepareLogger();
    Logger::GetInstance().SetFileLookIntervalForTesting(std::numeric_limits<int64_t>::max() / 4);
    struct IntervalBack {
        ~IntervalBack() { Logger::GetInstance().SetFileLookIntervalForTesting(Logger::kFileLookIntervalMs); }
    } intervalBack;
    VYX_LOG(Info) << "before the second name";
    const std::string path = LogFile("VYX", 0);
    const fs::path second = fs::path(std::string(Root().utf8_str())) / "second-name-of-the-log";
    fs::create_hard_link(path, second);
    const std::string kept = ReadTextFile(wxString::FromUTF8(second.string()));
    ASSERT_NE(kept.find("before the second name"), std::string::npos);

    Logger::GetInstance().LookAtTheFileOnTheNextRecordForTesting();
    VYX_LOG(Info) << "after the second name";
    VYX_LOG(Info) << "and once more";
    EXPECT_EQ(ReadTextFile(wxString::FromUTF8(second.string())), kept) << "nothing written through the second name";
    EXPECT_EQ(fs::hard_link_count(second), 1u) << "the log's name no longer leads to it";
    EXPECT_EQ(fs::hard_link_count(path), 1u);
    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("after the second name"), std::string::npos) << lines[0];
}

// The run's file names are known in advance: whatever another program put at the name of
// its first file (a hard link to another file, a symbolic link, a FIFO, a file with a second
// name) is taken away, never written through or waited on, and the records go to a new
// file of the run's own.
TEST(Logger, OpensOnlyARegularFileOfItsOwnWithOneName)
{
    enum class Plant { HardLink, SymbolicLink, Fifo };
    const struct {
        const char* name;
        Plant plant;
    } table[] = {{"hard link", Plant::HardLink}, {"symbolic link", Plant::SymbolicLink}, {"fifo", Plant::Fifo}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A run of its own (the logger is built by its first record).
            PrepareLogger();
            const std::string path = LogFile("VYX", 0);
            fs::create_directories(LogsFolder());
            const fs::path outside = OutsideFile(std::string("victim-") + row.name, "not the log\n");
            if (row.plant == Plant::HardLink)
                fs::create_hard_link(outside, path);
            else if (row.plant == Plant::SymbolicLink)
                fs::create_symlink(outside, path);
            else if (::mkfifo(path.c_str(), 0600) != 0)
                std::_Exit(10);
            VYX_LOG(Info) << "the run's first record";
            const bool ownFile = fs::is_regular_file(fs::symlink_status(path)) && fs::hard_link_count(path) == 1 &&
                                 !fs::equivalent(path, outside);
            const bool victimKept = ReadTextFile(wxString::FromUTF8(outside.string())) == "not the log\n";
            const auto lines = Lines(path);
            const bool recordThere = lines.size() == 1 && lines[0].find("the run's first record") != std::string::npos;
            std::_Exit(ownFile && victimKept && recordThere ? 0 : 1 + ownFile + 2 * victimKept);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1 + own file + 2 x victim kept";
        fs::remove_all(LogsFolder());
    }
}

// A child made by fork after the parent has written shares the parent's open file, and with
// it the lock the runs take: it opens the file anew, so both keep whole lines.
TEST(Logger, ForkedChildAndParentKeepWholeLines)
{
    PrepareLogger();
    VYX_LOG(Info) << "parent before fork";
    constexpr int kRecords = 300;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (int i = 0; i < kRecords; ++i)
            VYX_LOG(Info) << "child record " << i << " " << std::string(static_cast<size_t>(i % 60), 'c');
        std::_Exit(0);
    }
    for (int i = 0; i < kRecords; ++i)
        VYX_LOG(Info) << "parent record " << i << " " << std::string(static_cast<size_t>(i % 60), 'p');
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::regex pattern(
        R"(2025-01-31 09:05:07 <Info> LoggerTest\.cpp::TestBody::\d+ (child|parent) record (\d+) [cp]*)");
    int child = 0, parent = 0;
    for (const auto& line : Lines(LogFile("VYX", 0))) {
        if (line.find("parent before fork") != std::string::npos)
            continue;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
        ++(match[1] == "child" ? child : parent);
    }
    EXPECT_EQ(child, kRecords);
    EXPECT_EQ(parent, kRecords);
}

// ---------------------------------------------------------------------------------------
// File names and retention

TEST(Logger, ParsesLogFileNamesFromTheEnd)
{
    struct Row {
        const char* name;
        int64_t stamp;
        uint64_t index;
        bool valid;
    };
    const Row rows[] = {
        {"VYX_2025_01_31_09_05_07_00000.log", 20250131090507, 0, true},
        {"VYX_2025_01_31_09_05_07_00042.log", 20250131090507, 42, true},
        {"/some/folder/VYX_2024_12_01_23_59_59_123456.log", 20241201235959, 123456, true},
        {"VYX_Main_2025_01_31_09_05_07_00003.log", 20250131090507, 3, true},
        {"_2025_01_31_09_05_07_00001.log", 20250131090507, 1, true},
        {"VYX_2025_01_31_09_05_07_00000.txt", 20250131090507, 0, false},
        {"VYX_2025_13_31_09_05_07_00000.log", -1, 0, false},
        {"VYX_2025_01_31_09_05_0x_00000.log", -1, 0, false},
        {"VYX_2025_01_31_09_05_07_abc.log", 20250131090507, 0, false},
        {"2025_01_31_09_05_07_00000.log", -1, 0, false},
        {"notes.log", -1, 0, false},
        {"README", -1, 0, false},
    };
    for (const Row& row : rows) {
        const Logger::LogFileInfo info = Logger::ParseLogFileName(row.name);
        EXPECT_EQ(info.stamp, row.stamp) << row.name;
        EXPECT_EQ(info.index, row.index) << row.name;
        EXPECT_EQ(info.valid, row.valid) << row.name;
    }
    EXPECT_TRUE(Logger::IsNewerLogFile("VYX_2025_01_31_09_05_08_00000.log", "VYX_2025_01_31_09_05_07_00009.log"));
    EXPECT_TRUE(Logger::IsNewerLogFile("VYX_2025_01_31_09_05_07_00002.log", "VYX_2025_01_31_09_05_07_00001.log"));
    EXPECT_FALSE(Logger::IsNewerLogFile("VYX_2025_01_31_09_05_07_00001.log", "VYX_2025_01_31_09_05_07_00001.log"));
    EXPECT_TRUE(Logger::IsNewerLogFile("VYX_2000_01_01_00_00_00_00000.log", "foreign.log"));
    EXPECT_TRUE(Logger::IsNewerLogFile("A_B_2025_02_01_00_00_00_00000.log", "A_B_2025_01_01_00_00_00_00007.log"));
}

namespace {

// Runs R1 (oldest) to R5 with the given file counts, each file of the given size.
std::vector<std::string> MakeRuns(const fs::path& folder, const std::string& prefix, const std::vector<int>& counts,
                                  uint64_t size)
{
    std::vector<std::string> names;
    for (size_t run = 0; run < counts.size(); ++run) {
        const std::string stamp = "2025_01_0" + std::to_string(run + 1) + "_10_00_00";
        for (int index = 0; index < counts[run]; ++index) {
            names.push_back(RunFile(prefix, stamp, index));
            MakeSizedFile(folder / names.back(), size);
        }
    }
    return names;
}

}  // namespace

TEST(Logger, RetentionCountRuleKeepsElevenFilesAndTheRestOfTheLastRun)
{
    PrepareLogger();
    const fs::path folder = fs::path(std::string(Root().utf8_str())) / "retention";
    fs::create_directories(folder);
    MakeRuns(folder, "VYX", {3, 3, 4, 3, 2}, kMiB);

    Logger::GetInstance().CleanupOldLogFiles(wxString::FromUTF8(folder.string()));

    const auto names = FileNames(folder);
    EXPECT_EQ(names.size(), 12u);
    for (int index = 0; index < 3; ++index) {
        EXPECT_FALSE(fs::exists(folder / RunFile("VYX", "2025_01_01_10_00_00", index)));
        EXPECT_TRUE(fs::exists(folder / RunFile("VYX", "2025_01_02_10_00_00", index)));
    }
}

TEST(Logger, RetentionCountRuleKeepsPositionsZeroToTen)
{
    PrepareLogger();
    const fs::path folder = fs::path(std::string(Root().utf8_str())) / "retention";
    fs::create_directories(folder);
    const auto names = MakeRuns(folder, "VYX", std::vector<int>(9, 1), 10);  // 9 runs of one file
    for (int day = 10; day <= 13; ++day)                                     // and 4 more, newer
        MakeSizedFile(folder / RunFile("VYX", "2025_01_" + std::to_string(day) + "_10_00_00", 0), 10);

    Logger::GetInstance().CleanupOldLogFiles(wxString::FromUTF8(folder.string()));

    EXPECT_EQ(FileNames(folder).size(), 11u);
    EXPECT_FALSE(fs::exists(folder / names[0]));
    EXPECT_FALSE(fs::exists(folder / names[1]));
    EXPECT_TRUE(fs::exists(folder / names[2]));
}

TEST(Logger, RetentionSizeRuleStopsWhereTheTotalReachesTheBudget)
{
    PrepareLogger("{\"maxTotalLogFilesSize\": " + std::to_string(30 * kMiB) + "}");
    const fs::path folder = fs::path(std::string(Root().utf8_str())) / "retention";
    fs::create_directories(folder);
    const std::string r1 = "2025_01_01_10_00_00", r2 = "2025_01_02_10_00_00", r3 = "2025_01_03_10_00_00";
    MakeSizedFile(folder / RunFile("VYX", r3, 1), 4 * kMiB);
    MakeSizedFile(folder / RunFile("VYX", r3, 0), 10 * kMiB);
    MakeSizedFile(folder / RunFile("VYX", r2, 2), 6 * kMiB);
    MakeSizedFile(folder / RunFile("VYX", r2, 1), 10 * kMiB);
    MakeSizedFile(folder / RunFile("VYX", r2, 0), 10 * kMiB);
    MakeSizedFile(folder / RunFile("VYX", r1, 0), 3 * kMiB);

    Logger::GetInstance().CleanupOldLogFiles(wxString::FromUTF8(folder.string()));

    EXPECT_EQ(FileNames(folder).size(), 5u);
    EXPECT_FALSE(fs::exists(folder / RunFile("VYX", r1, 0)));
    EXPECT_TRUE(fs::exists(folder / RunFile("VYX", r2, 0)));
}

TEST(Logger, RetentionWithinBudgetsDeletesNothing)
{
    PrepareLogger();
    const fs::path folder = fs::path(std::string(Root().utf8_str())) / "retention";
    fs::create_directories(folder);
    MakeRuns(folder, "VYX", {4, 4, 3}, kMiB);  // 11 files, 11 MiB
    Logger::GetInstance().CleanupOldLogFiles(wxString::FromUTF8(folder.string()));
    EXPECT_EQ(FileNames(folder).size(), 11u);
}

TEST(Logger, RetentionTouchesOnlyTheLoggersOwnFiles)
{
    PrepareLogger(std::string(R"({"maxTotalLogFilesRetained": 0})"));
    const fs::path folder = fs::path(std::string(Root().utf8_str())) / "retention";
    fs::create_directories(folder / "sub");
    const auto names = MakeRuns(folder, "VYX", {2, 2}, 10);
    MakeSizedFile(folder / "notes.txt", 10);
    MakeSizedFile(folder / "VYX_broken.log", 10);
    MakeSizedFile(folder / "sub" / RunFile("VYX", "2020_01_01_00_00_00", 0), 10);
    MakeSizedFile(folder / "outside-target.txt", 10);
    fs::create_symlink(folder / "outside-target.txt", folder / RunFile("VYX", "2019_01_01_00_00_00", 0));

    Logger::GetInstance().CleanupOldLogFiles(wxString::FromUTF8(folder.string()));

    // The newest run survives whole; the older run goes; nothing else is touched.
    EXPECT_FALSE(fs::exists(folder / names[0]));
    EXPECT_FALSE(fs::exists(folder / names[1]));
    EXPECT_TRUE(fs::exists(folder / names[2]));
    EXPECT_TRUE(fs::exists(folder / names[3]));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    EXPECT_TRUE(fs::exists(folder / "VYX_broken.log"));
    EXPECT_TRUE(fs::exists(folder / "sub" / RunFile("VYX", "2020_01_01_00_00_00", 0)));
    EXPECT_TRUE(fs::is_symlink(folder / RunFile("VYX", "2019_01_01_00_00_00", 0)));
    EXPECT_TRUE(fs::exists(folder / "outside-target.txt"));
}

TEST(Logger, RetentionOrdersRunsByStampWhenTheNameHoldsUnderscores)
{
    PrepareLogger(std::string(R"({"logFileName": "VYX_Main", "maxTotalLogFilesRetained": 1})"));
    const fs::path folder = fs::path(std::string(Root().utf8_str())) / "retention";
    fs::create_directories(folder);
    // The old run has the higher indexes: sorting by index alone would keep it.
    const auto names = MakeRuns(folder, "VYX_Main", {6, 2}, 10);
    Logger::GetInstance().CleanupOldLogFiles(wxString::FromUTF8(folder.string()));
    EXPECT_EQ(FileNames(folder), (std::vector<std::string>{names[6], names[7]}));
}

// The cleanup runs at normal process exit, over the real "Logs" folder.
TEST(Logger, CleanupRunsAtProcessExit)
{
    PrepareLogger(std::string(R"({"maxTotalLogFilesRetained": 2})"));
    const auto old = MakeRuns(LogsFolder(), "VYX", {3, 3}, 10);
    fs::create_directories(LogsFolder() / "keep");
    MakeSizedFile(LogsFolder() / "keep" / "x.txt", 10);

    ::testing::FLAGS_gtest_death_test_style = "fast";
    EXPECT_EXIT(
        {
            VYX_LOG(Info) << "last words";
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    // Kept: the current run's file (position 0), 01_02 #2 and #1, then the rest of that
    // run (#0). Deleted: the whole older run.
    EXPECT_EQ(Lines(LogFile("VYX", 0)).size(), 1u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(fs::exists(LogsFolder() / old[static_cast<size_t>(i)])) << old[static_cast<size_t>(i)];
        EXPECT_TRUE(fs::exists(LogsFolder() / old[static_cast<size_t>(3 + i)])) << old[static_cast<size_t>(3 + i)];
    }
    EXPECT_TRUE(fs::exists(LogsFolder() / "keep" / "x.txt"));
}
