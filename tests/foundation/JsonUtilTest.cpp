// The JSON helpers: result codes, the one log line per failure, round trips, and a write
// that fails half-way without touching the previous file.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GlobalUtils.h"
#include "JsonUtil.h"
#include "Logger.h"
#include "TestPaths.h"
#include "TestRoot.h"

namespace fs = std::filesystem;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;

namespace {

// The log lines written so far in this process.
std::vector<std::string> LogLines()
{
    std::vector<std::string> lines;
    const std::string folder(GetUserDataSubFolder("Logs").utf8_str());
    if (!fs::is_directory(folder))
        return lines;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::istringstream in(ReadTextFile(wxString::FromUTF8(entry.path().string())));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    return lines;
}

void UseNoLogConfig()
{
    Logger::SetConfigFolderForTesting(Root() + "/no-config");
}

Json::Value SampleValue()
{
    Json::Value value(Json::objectValue);
    value["name"] = "Zarnu";
    value["umlaut"] = std::string("Gr\xC3\xBC\xC3\x9F"
                                  "e \xE6\x97\xA5\xE6\x9C\xAC");
    value["count"] = 6043;
    value["big"] = Json::Value::UInt64(18446744073709551615ull);
    value["negative"] = Json::Value::Int64(-9000000000LL);
    value["ratio"] = 0.1;
    value["flag"] = true;
    value["none"] = Json::Value();
    value["list"].append(1);
    value["list"].append("two");
    value["nested"]["deep"]["key"] = "v";
    return value;
}

}  // namespace

TEST(JsonUtil, ParseResults)
{
    UseNoLogConfig();
    const std::pair<const char*, int> rows[] = {
        {"{}", 0},        {"[1, 2]", 0}, {"{\"a\": {\"b\": [true, null, 1.5]}}", 0}, {"\"text\"", 0}, {"", 5}, {"{", 5},
        {"{\"a\": }", 5}, {"nul", 5},
    };
    for (const auto& [text, code] : rows) {
        Json::Value value;
        EXPECT_EQ(JsonUtil::ParseJson(text, value), code) << text;
    }
    Json::Value deep;
    EXPECT_EQ(JsonUtil::ParseJson(std::string(5000, '['), deep), 5);  // nesting limit, not a crash
}

TEST(JsonUtil, ParseFailureIsLoggedOnceAtErrorWithTheText)
{
    UseNoLogConfig();
    Json::Value value;
    ASSERT_EQ(JsonUtil::ParseJson("{\"broken\": ", value), 5);
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("<Error> JsonUtil.cpp::ParseJson::"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" Can not parse JSON contents: {\"broken\": "), std::string::npos) << lines[0];
}

TEST(JsonUtil, ParseJsonTextTakesTheLibraryString)
{
    Json::Value value;
    ASSERT_EQ(JsonUtil::ParseJsonText(wxString::FromUTF8("{\"k\": \"Gr\xC3\xBC\xC3\x9F"
                                                         "e\"}"),
                                      value),
              0);
    EXPECT_EQ(value["k"].asString(), "Gr\xC3\xBC\xC3\x9F"
                                     "e");
    EXPECT_EQ(JsonUtil::ParseJsonText("[", value), 5);
}

TEST(JsonUtil, ReadResults)
{
    UseNoLogConfig();
    const wxString folder = Root() + "/json";
    fs::create_directories(std::string(folder.utf8_str()) + "/a-folder.json");
    struct Row {
        const char* name;
        const char* bytes;  // nullptr: no file
        int code;
    };
    const Row rows[] = {
        {"good.json", "{\"a\": 1}", 0},
        {"missing.json", nullptr, 2},
        {"a-folder.json", nullptr, 2},
        {"latin1.json", "{\"a\": \"\xE9\"}", 3},
        {"bom.json", "\xEF\xBB\xBF{\"a\": 1}", 5},
        {"empty.json", "", 5},
        {"damaged.json", "{\"a\": ", 5},
        {"crlf.json", "{\r\n\"a\": 1\r\n}\r\n", 0},
    };
    for (const Row& row : rows) {
        if (row.bytes) {
            ASSERT_TRUE(WriteTextFile(folder + "/" + row.name, row.bytes));
        }
        Json::Value value;
        EXPECT_EQ(JsonUtil::ReadJson(folder + "/" + row.name, value), row.code) << row.name;
        if (row.code == 0) {
            EXPECT_EQ(value["a"].asInt(), 1) << row.name;
        }
    }
}

TEST(JsonUtil, ReadFailuresAreLoggedOnceAtCritical)
{
    UseNoLogConfig();
    const wxString missing = Root() + "/nothing here.json";
    const wxString latin1 = Root() + "/latin1.json";
    ASSERT_TRUE(WriteTextFile(latin1, "[\"\xE9\"]"));
    Json::Value value;
    ASSERT_EQ(JsonUtil::ReadJson(missing, value), 2);
    ASSERT_EQ(JsonUtil::ReadJson(latin1, value), 3);
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("<Critical> JsonUtil.cpp::ReadJson::"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" Failed to open " + std::string(missing.utf8_str())), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" Can not read data from the file: " + std::string(latin1.utf8_str())), std::string::npos)
        << lines[1];
}

TEST(JsonUtil, WriteThenReadGivesTheSameValue)
{
    const wxString path = Root() + "/out.json";
    const Json::Value value = SampleValue();
    ASSERT_EQ(JsonUtil::WriteJson(path, value), 0);

    const std::string bytes = ReadTextFile(path);
    EXPECT_NE(bytes.compare(0, 3, "\xEF\xBB\xBF"), 0);          // no byte-order mark
    EXPECT_NE(bytes.find("\n\t\"count\""), std::string::npos);  // one tab per level
    for (unsigned char c : bytes)
        EXPECT_LT(c, 0x80u);  // characters beyond ASCII travel as escapes

    Json::Value back;
    ASSERT_EQ(JsonUtil::ReadJson(path, back), 0);
    EXPECT_EQ(back, value);
    EXPECT_EQ(back["umlaut"].asString(), value["umlaut"].asString());
    EXPECT_EQ(back["big"].asUInt64(), 18446744073709551615ull);
}

TEST(JsonUtil, WriteReplacesAnExistingFileAndKeepsItsMode)
{
    const wxString path = Root() + "/replace.json";
    ASSERT_TRUE(WriteTextFile(path, std::string(10000, ' ') + "{\"old\": true}"));
    fs::permissions(std::string(path.utf8_str()),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    Json::Value value;
    value["new"] = 1;
    ASSERT_EQ(JsonUtil::WriteJson(path, value), 0);
    Json::Value back;
    ASSERT_EQ(JsonUtil::ReadJson(path, back), 0);
    EXPECT_EQ(back, value);
    EXPECT_EQ(fs::status(std::string(path.utf8_str())).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Only the target remains: no temporary file is left beside it.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(std::string(Root().utf8_str())))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
}

TEST(JsonUtil, WriteOpenFailures)
{
    UseNoLogConfig();
    fs::create_directories(std::string((Root() + "/a-folder.json").utf8_str()));
    Json::Value value(Json::objectValue);
    EXPECT_EQ(JsonUtil::WriteJson(Root() + "/no/such/folder/x.json", value), 2);
    EXPECT_EQ(JsonUtil::WriteJson(Root() + "/a-folder.json", value), 2);
    EXPECT_TRUE(fs::is_directory(std::string((Root() + "/a-folder.json").utf8_str())));
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("<Critical> JsonUtil.cpp::WriteJson::"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" Failed to open " + std::string(Root().utf8_str()) + "/no/such/folder/x.json"),
              std::string::npos)
        << lines[0];
}

// The file size limit makes the write itself fail after the file was opened: the
// previous content must survive whole.
TEST(JsonUtil, FailedWriteLeavesThePreviousFileIntact)
{
    UseNoLogConfig();
    const wxString path = Root() + "/updates.json";
    Json::Value previous;
    previous["6043"] = "7.2.0.13";
    ASSERT_EQ(JsonUtil::WriteJson(path, previous), 0);
    const std::string before = ReadTextFile(path);

    Json::Value large(Json::objectValue);
    for (int i = 0; i < 2000; ++i)
        large["key" + std::to_string(i)] = std::string(100, 'v');

    ::testing::FLAGS_gtest_death_test_style = "fast";
    EXPECT_EXIT(
        {
            zarnu::test::FillDiskAt(65536);
            std::_Exit(JsonUtil::WriteJson(path, large));
        },
        ::testing::ExitedWithCode(4), "");

    EXPECT_EQ(ReadTextFile(path), before);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(std::string(Root().utf8_str())))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);  // the partial temporary file was removed
}

TEST(JsonUtil, ReadersNeverSeeAHalfWrittenFile)
{
    const wxString path = Root() + "/shared.json";
    Json::Value a(Json::objectValue), b(Json::objectValue);
    for (int i = 0; i < 300; ++i) {
        a["k" + std::to_string(i)] = "a";
        b["k" + std::to_string(i)] = std::string(40, 'b');
    }
    ASSERT_EQ(JsonUtil::WriteJson(path, a), 0);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(JsonUtil::WriteJson(path, i % 2 ? a : b), 0);
        done = true;
    });
    int reads = 0;
    while (!done || reads < 10) {
        Json::Value value;
        ASSERT_EQ(JsonUtil::ReadJson(path, value), 0);
        ASSERT_TRUE(value == a || value == b);
        ++reads;
    }
    writer.join();
}
