// The program's side of the release-service interface library, against the built
// stand-in "NurvInterface.dll" and its journal of calls.
#include <gtest/gtest.h>

#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <wx/filename.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LoopbackService.h"
#include "NginxServer.h"
#include "NurvInterface.h"
#include "ProgramFolders.h"
#include "ReleaseService.h"
#include "ScratchMount.h"
#include "NurvStandIn.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "platform/Files.h"
#include "platform/Journal.h"

using zarnu::test::NurvCalls;
using zarnu::test::Root;
using zarnu::test::StageDir;
using zarnu::test::ToJsonText;
using zarnu::test::ToolDir;
using zarnu::test::WriteNurvRecords;
using zarnu::test::WriteTextFile;

namespace {

Json::Value Record(const char* version, const char* name)
{
    return zarnu::test::NurvRecord(version, name, "INFO_HEADING=New|INFO_HIGHLIGHT=a=b",
                                   "DISPLAY_NAME=Tool;SHORT_NAME=tl", "http://127.0.0.1:1/config.xml",
                                   {"http://127.0.0.1:1/pkg-a.zip", "http://127.0.0.1:1/pkg-b.zip"});
}

int Retrieve(const wxString& productId, NurvUpdateRecords& records, NurvCaller caller = NurvCaller::UpdateInfo)
{
    return RetrieveNurvUpdateInfo(caller, productId, "en", "", "vyx_version=7.2.0.13|uid=abc", "https", "1.2", records);
}

// One catalogue query per text, the text as the query's additional data.
void RetrieveWithEachText(const std::vector<std::string>& texts)
{
    for (const std::string& text : texts) {
        NurvUpdateRecords answer;
        ASSERT_EQ(RetrieveNurvUpdateInfo(NurvCaller::ProductMaster, "10000872", "en_US", "", wxString::FromUTF8(text),
                                         "https", "", answer),
                  0);
        answer.Release();
    }
}

class NurvInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override { SetNurvInterfacePathForTesting(ToolDir() + "/NurvInterface.dll"); }
};

}  // namespace

TEST_F(NurvInterfaceTest, RecordsArriveWhole)
{
    Json::Value records;
    Json::Value& list = records["products"]["1234"];
    list.append(Record("-5.1.0.2", "Zarnu Tool"));
    list.append(Record("5.0", "Zarnu Tool \xC3\xA9"));
    list[1]["md5"] = Json::Value();                   // a null text from the library
    list[1]["urls"] = Json::Value(Json::arrayValue);  // no URL at all
    WriteNurvRecords(records);

    NurvUpdateRecords answer;
    ASSERT_EQ(Retrieve("1234", answer), 0);
    ASSERT_EQ(answer.Count(), 2);
    ASSERT_NE(answer.Data(), nullptr);
    EXPECT_EQ(answer.At(2), nullptr);
    EXPECT_EQ(answer.At(-1), nullptr);

    const NurvUpdateRecord first = ReadNurvUpdateRecord(*answer.At(0));
    EXPECT_EQ(first.version, "-5.1.0.2");
    EXPECT_EQ(first.name, "Zarnu Tool");
    EXPECT_EQ(first.infoText, "INFO_HEADING=New|INFO_HIGHLIGHT=a=b");
    EXPECT_EQ(first.moduleSettings, "DISPLAY_NAME=Tool;SHORT_NAME=tl");
    EXPECT_EQ(first.configUrl, "http://127.0.0.1:1/config.xml");
    EXPECT_EQ(first.md5, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(first.size, "1048576");
    ASSERT_EQ(first.urls.size(), 2u);
    EXPECT_EQ(first.urls[0], "http://127.0.0.1:1/pkg-a.zip");

    const NurvUpdateRecord second = ReadNurvUpdateRecord(*answer.At(1));
    EXPECT_EQ(second.name, wxString::FromUTF8("Zarnu Tool \xC3\xA9"));
    EXPECT_TRUE(second.md5.empty());
    EXPECT_TRUE(second.urls.empty());
    EXPECT_EQ(answer.Data()[1]->urlCount, 0);

    // The records go back to the library once, with the count it gave.
    EXPECT_TRUE(NurvCalls("FreeUpdateInfo").empty());
    NurvUpdateRecords moved = std::move(answer);
    answer.Release();
    EXPECT_TRUE(NurvCalls("FreeUpdateInfo").empty());
    moved.Release();
    moved.Release();
    const auto frees = NurvCalls("FreeUpdateInfo");
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_TRUE(frees[0]["known"].asBool());
    EXPECT_EQ(frees[0]["count"].asInt(), 2);
    EXPECT_TRUE(frees[0]["count_matches"].asBool());
}

// A records file that says "journal": false makes the stand-in answer as always and journal
// none of its calls (the benchmarks: the real library keeps no journal); any other value, or
// none, keeps the journal, and a rewritten file is followed at once.
TEST_F(NurvInterfaceTest, CallsAreJournalledUnlessTheRecordsFileSaysNot)
{
    struct Case {
        const char* name;
        Json::Value journal;  // null: the member is left out
        bool journalled;
    };
    // clang-format off
    const Case cases[] = {
        {"left out", Json::Value(), true},
        {"false", Json::Value(false), false},
        {"true", Json::Value(true), true},
        {"a text", Json::Value("false"), true},
        {"a number", Json::Value(0), true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value records;
        records["products"]["1234"].append(Record("5.0", "Zarnu Tool"));
        if (!c.journal.isNull())
            records["journal"] = c.journal;
        WriteNurvRecords(records);
        const size_t queriesBefore = NurvCalls("RetrieveUpdateInfoForProduct").size();
        const size_t freesBefore = NurvCalls("FreeUpdateInfo").size();

        NurvUpdateRecords answer;
        ASSERT_EQ(Retrieve("1234", answer), 0);
        ASSERT_EQ(answer.Count(), 1);
        EXPECT_EQ(ReadNurvUpdateRecord(*answer.At(0)).version, "5.0");
        answer.Release();

        const size_t expected = c.journalled ? 1 : 0;
        EXPECT_EQ(NurvCalls("RetrieveUpdateInfoForProduct").size() - queriesBefore, expected);
        EXPECT_EQ(NurvCalls("FreeUpdateInfo").size() - freesBefore, expected);
    }
}

// The stand-in keeps the records file it parsed while stat shows the same version. The file
// is rewritten in place, same size, with its times set back, within the second it was
// read: on every file system (tmpfs and ext4 with nanosecond times, ext2 with whole
// seconds) the next query answers from the new content.
class NurvRecordsOnFileSystem : public NurvInterfaceTest,
                                public ::testing::WithParamInterface<zarnu::test::ScratchMount::Kind> {};

TEST_P(NurvRecordsOnFileSystem, RewriteInPlaceWithItsTimeSetBackIsSeen)
{
    zarnu::test::ScratchMount mount(GetParam(), Root() + "/nurv", 8u << 20);
    if (!mount.IsMounted())
        GTEST_SKIP() << zarnu::test::ScratchMount::Name(GetParam()) << ": " << mount.Why();
    Json::Value records;
    records["products"]["1234"].append(Record("5.0.0.0", "Zarnu Tool"));
    WriteNurvRecords(records);
    const wxString file = Root() + "/nurv/records.json";
    for (int round = 1; round <= 9; ++round) {
        NurvUpdateRecords answer;
        ASSERT_EQ(Retrieve("1234", answer), 0);
        ASSERT_EQ(answer.Count(), 1);
        const wxString before = ReadNurvUpdateRecord(*answer.At(0)).version;
        ASSERT_EQ(before, wxString::Format("5.0.0.%d", round - 1));

        struct stat old {};
        ASSERT_EQ(::stat(file.utf8_str(), &old), 0);
        std::string bytes = zarnu::test::ReadTextFile(file);
        const std::string from = std::string(before.utf8_str()), to = "5.0.0." + std::to_string(round);
        const size_t at = bytes.find(from);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, from.size(), to);
        const int fd = ::open(file.utf8_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        const timespec times[2] = {old.st_atim, old.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);

        NurvUpdateRecords again;
        ASSERT_EQ(Retrieve("1234", again), 0);
        ASSERT_EQ(again.Count(), 1);
        EXPECT_EQ(ReadNurvUpdateRecord(*again.At(0)).version, wxString::FromUTF8(to)) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, NurvRecordsOnFileSystem, zarnu::test::ScratchMount::AllKinds(),
                         zarnu::test::ScratchMount::CaseName);

TEST_F(NurvInterfaceTest, EveryTextArgumentReachesTheLibrary)
{
    WriteNurvRecords(Json::Value(Json::objectValue));
    const wxString additional = wxString::FromUTF8("vyx_version=7.2.0.13|uid=\xE2\x82\xAC-1|os_lang=de_DE|codebase=10|"
                                                   "check_mode=manual|installed_products=|arch=");
    NurvUpdateRecords answer;
    ASSERT_EQ(RetrieveNurvUpdateInfo(NurvCaller::ProductMaster, "10000872", "pt_BR", "10.1", additional, "https",
                                     "TLSv1.2", answer),
              0);
    EXPECT_EQ(answer.Count(), 0);  // no entry for the product: an empty answer
    const auto calls = NurvCalls("RetrieveUpdateInfoForProduct");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["product"].asString(), "10000872");
    EXPECT_EQ(calls[0]["language"].asString(), "pt_BR");
    EXPECT_EQ(calls[0]["codebase"].asString(), "10.1");
    EXPECT_EQ(calls[0]["additional_data"].asString(), std::string(additional.utf8_str()));
    EXPECT_EQ(calls[0]["protocol"].asString(), "https");
    EXPECT_EQ(calls[0]["tls"].asString(), "TLSv1.2");
    answer.Release();
    EXPECT_EQ(NurvCalls("FreeUpdateInfo").size(), 1u);  // an empty answer is handed back too
}

// The library journals every call with the texts it was given: whatever a text holds comes
// back from the journal as it was.
TEST_F(NurvInterfaceTest, EveryJournalledTextComesBackAsItWasGiven)
{
    WriteNurvRecords(Json::Value(Json::objectValue));
    const std::vector<std::string> texts = {
        "",
        "plain|a=b",
        "quote \" and backslash \\ and \\\"",
        "tab\there\nline\r\nbreak",
        std::string("control \x01\x1f\x7f end"),
        "\xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC",
        std::string(3000, 'x') + "\"",
    };
    ASSERT_NO_FATAL_FAILURE(RetrieveWithEachText(texts));
    const auto calls = NurvCalls("RetrieveUpdateInfoForProduct");
    ASSERT_EQ(calls.size(), std::size(texts));
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i]["additional_data"].asString(), texts[i]);
        EXPECT_EQ(calls[i]["status"].asInt(), 0);
        EXPECT_EQ(calls[i]["count"].asInt(), 0);
    }
}

// A control byte from 0x10 to 0x1F (ESC among them) anywhere in a journalled text, the last
// bytes of a block's tail included, is written escaped: the journal line holds no raw
// control byte (a reader that accepts raw ones would give the text back all the same).
TEST_F(NurvInterfaceTest, EveryControlByteIsEscapedAtEveryPositionOfAJournalledText)
{
    WriteNurvRecords(Json::Value(Json::objectValue));
    constexpr size_t kLength = 33;  // two blocks and a one-byte tail
    std::vector<std::string> texts;
    for (int control = 0x10; control <= 0x1F; ++control)
        for (size_t at = 0; at < kLength; ++at) {
            std::string text(kLength, 'a');
            text[at] = static_cast<char>(control);
            texts.push_back(text);
        }
    for (int control = 0x10; control <= 0x1F; ++control)
        for (size_t tail = 1; tail <= 15; ++tail)
            texts.push_back(std::string(32 + tail - 1, 'b') + static_cast<char>(control));  // the last byte of a tail
    ASSERT_NO_FATAL_FAILURE(RetrieveWithEachText(texts));
    const std::vector<std::string> lines = platform::ReadJournal("nurv_call");
    std::vector<std::string> retrieved;
    for (const std::string& line : lines)
        if (line.find("\"additional_data\":") != std::string::npos)
            retrieved.push_back(line);
    ASSERT_EQ(retrieved.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& line = retrieved[i];
        for (const char c : line)
            ASSERT_GE(static_cast<unsigned char>(c), 0x20u) << "raw control byte in journal line " << i << ": " << line;
        EXPECT_EQ(zarnu::test::ParseJsonText(line)["additional_data"].asString(), texts[i]) << i;
    }
}

// Every byte of every text a call is given, straight through the library's exports: the
// journal gives each text back as it was, its members in the order of their names (the
// order its readers have always had), and the service's query holds each text encoded as
// an address wants it: ASCII letters, digits and "-_.~" as they are, any other byte as
// "%XX". The password never reaches the journal.
TEST_F(NurvInterfaceTest, EveryByteOfEveryTextIsJournalledAndSentAsGiven)
{
    const auto encoded = [](const std::string& text) {
        std::string out;
        for (const char byte : text) {
            const unsigned char c = static_cast<unsigned char>(byte);
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
                c == '.' || c == '~') {
                out += byte;
            } else {
                char escape[4];
                std::snprintf(escape, sizeof escape, "%%%02X", c);
                out += escape;
            }
        }
        return out;
    };
    std::vector<std::string> texts = {
        "",
        "vyx_version=7.2.0.13|uid=abc|os_lang=de_DE",
        "quote \" and backslash \\ and \\\" and \"\"",
        "tab\there\nline\r\nbreak\b\f end",
        "\xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
        std::string(3000, 'x') + "\"",
    };
    std::string everyByte;
    for (int c = 1; c < 256; ++c)
        everyByte += static_cast<char>(c);
    texts.push_back(everyByte);
    texts.push_back(std::string(everyByte.rbegin(), everyByte.rend()));  // the last ones within blocks too
    // Bytes to escape at every place of a block, between plain runs of every length.
    for (const char special : {'"', '\\', '\x01', '\x1f'}) {
        std::string text;
        for (size_t gap = 0; gap < 36; ++gap)
            text += std::string(gap, static_cast<char>('a' + gap % 26)) + special;
        texts.push_back(text);
    }

    const wxString content = Root() + "/content";
    WriteTextFile(content + "/nurv/records.json", "{\"products\": {}}");
    zarnu::test::ReleaseService service(content);
    ASSERT_TRUE(service.IsRunning());
    Json::Value local;
    local["service"] = std::string(service.Url("/nurv/records.json").utf8_str());
    local["proxy"]["host"] = "proxy.example:8080";
    local["proxy"]["password"] = "never-journalled-secret";
    WriteNurvRecords(local);

    NurvLibrary& library = GetNurvLibrary(NurvCaller::UpdateInfo);
    ASSERT_TRUE(library.Load());
    const auto retrieve =
        reinterpret_cast<RetrieveUpdateInfoForProductFn>(library.Export("RetrieveUpdateInfoForProduct"));
    const auto release = reinterpret_cast<FreeUpdateInfoFn>(library.Export("FreeUpdateInfo"));
    const auto proxy = reinterpret_cast<GetProxyServerDetailsFn>(library.Export("GetProxyServerDetails"));
    ASSERT_TRUE(retrieve && release && proxy);
    std::vector<std::string> asked;  // each text twice in a row: a query text used again
    for (const std::string& text : texts) {
        const char* t = text.c_str();
        for (int round = 0; round < 2; ++round) {
            UpdateInfo** records = nullptr;
            int count = -1;
            ASSERT_EQ(retrieve(t, t, t, t, &records, &count, t, t), 0);
            EXPECT_EQ(count, 0);
            release(records, count);
            asked.push_back(text);
        }
        char host[64], user[64], password[64];
        EXPECT_EQ(proxy(t, host, sizeof host, user, sizeof user, password, sizeof password), 0);
        EXPECT_STREQ(password, "never-journalled-secret");
    }

    const auto requests = service.Requests("/nurv/records.json");
    const auto calls = NurvCalls("RetrieveUpdateInfoForProduct");
    const auto frees = NurvCalls("FreeUpdateInfo");
    const auto proxies = NurvCalls("GetProxyServerDetails");
    ASSERT_EQ(requests.size(), asked.size());
    ASSERT_EQ(calls.size(), asked.size());
    ASSERT_EQ(frees.size(), asked.size());
    ASSERT_EQ(proxies.size(), std::size(texts));
    for (size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& text = asked[i];
        EXPECT_EQ(requests[i].query,
                  "product=" + encoded(text) + "&lang=" + encoded(text) + "&additional_data=" + encoded(text));
        for (const char* member : {"product", "language", "codebase", "additional_data", "protocol", "tls"})
            EXPECT_EQ(calls[i][member].asString(), text) << member;
        EXPECT_TRUE(calls[i]["status"].isInt() && calls[i]["status"].asInt() == 0);
        EXPECT_TRUE(calls[i]["count"].isInt() && calls[i]["count"].asInt() == 0);
        EXPECT_EQ(calls[i].size(), 9u);
        EXPECT_TRUE(frees[i]["known"].isBool() && frees[i]["known"].asBool());
        EXPECT_TRUE(frees[i]["count_matches"].isBool() && frees[i]["count_matches"].asBool());
        EXPECT_EQ(frees[i].size(), 4u);
    }
    for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(i);
        const std::string& text = texts[i];
        EXPECT_EQ(proxies[i]["url"].asString(), text);
        ASSERT_TRUE(proxies[i]["sizes"].isArray());
        ASSERT_EQ(proxies[i]["sizes"].size(), 3u);
        for (Json::ArrayIndex k = 0; k < 3; ++k)
            EXPECT_TRUE(proxies[i]["sizes"][k].isInt() && proxies[i]["sizes"][k].asInt() == 64);
        EXPECT_EQ(proxies[i].size(), 3u);
    }
    // Each journalled record, as written: its members in the order of their names.
    for (const std::string& line : platform::ReadJournal("nurv_call")) {
        const Json::Value call = zarnu::test::ParseJsonText(line);
        size_t at = 0;
        for (const std::string& name : call.getMemberNames()) {  // sorted
            const size_t found = line.find("\"" + name + "\":", at);
            ASSERT_NE(found, std::string::npos) << name << " in order in " << line.substr(0, 200);
            at = found + name.size();
        }
        EXPECT_EQ(line.find("never-journalled-secret"), std::string::npos);
    }
}

TEST_F(NurvInterfaceTest, FailedCallsAreRepeatedThreeTimesAtMost)
{
    struct Case {
        const char* name;
        int failNext;       // forced failures before the library answers
        int productStatus;  // the product's own lasting status (0: answers)
        int expectedStatus;
        size_t expectedCalls;
    };
    const Case cases[] = {
        {"answers at once", 0, 0, 0, 1}, {"one failure", 1, 0, 0, 2},   {"two failures", 2, 0, 0, 3},
        {"three failures", 3, 0, 7, 3},  {"five failures", 5, 0, 7, 3}, {"lasting failure", 0, 9, 9, 3},
    };
    size_t calls = 0, frees = 0;
    for (const auto& c : cases) {
        Json::Value records;
        records["fail_next"] = c.failNext;
        records["fail_status"] = 7;
        records["products"]["42"].append(Record("1.0", "P"));
        if (c.productStatus) {
            records["products"]["42"] = Json::Value(Json::objectValue);
            records["products"]["42"]["status"] = c.productStatus;
        }
        WriteNurvRecords(records);

        NurvUpdateRecords answer;
        EXPECT_EQ(Retrieve("42", answer), c.expectedStatus) << c.name;
        EXPECT_EQ(answer.Count(), c.expectedStatus == 0 ? 1 : 0) << c.name;
        answer.Release();
        calls += c.expectedCalls;
        frees += c.expectedStatus == 0 ? 1 : 0;
        EXPECT_EQ(NurvCalls("RetrieveUpdateInfoForProduct").size(), calls) << c.name;
        EXPECT_EQ(NurvCalls("FreeUpdateInfo").size(), frees) << c.name;  // nothing to free after a failure
    }
}

TEST_F(NurvInterfaceTest, MalformedRecordsAreAFailureNotACrash)
{
    Json::Value records;
    records["products"] = Json::Value(Json::arrayValue);
    records["proxy"] = "not an object";
    WriteNurvRecords(records);
    NurvUpdateRecords answer;
    EXPECT_EQ(Retrieve("1", answer), 6);
    wxString proxy = "x", user = "x", password = "x";
    QueryProxyServerDetails("http://127.0.0.1:9/", proxy, user, password);
    EXPECT_TRUE(proxy.empty());

    ASSERT_TRUE(WriteTextFile(Root() + "/nurv/records.json", "{ not json"));
    EXPECT_EQ(Retrieve("1", answer), 2);
    EXPECT_EQ(NurvCalls("RetrieveUpdateInfoForProduct").size(), 6u);
}

TEST_F(NurvInterfaceTest, MissingLibraryIsTriedAgainAtTheNextCall)
{
    const wxString folder = Root() + "/install/updater_lib/Win";
    SetNurvInterfacePathForTesting(folder + "/NurvInterface.dll");
    WriteNurvRecords(Json::Value(Json::objectValue));

    NurvUpdateRecords answer;
    EXPECT_EQ(Retrieve("1", answer), kNurvLibraryMissing);
    EXPECT_FALSE(GetNurvLibrary(NurvCaller::UpdateInfo).IsLoaded());
    EXPECT_TRUE(NurvCalls().empty());

    ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxCopyFile(ToolDir() + "/NurvInterface.dll", folder + "/NurvInterface.dll"));
    EXPECT_EQ(Retrieve("1", answer), 0);
    EXPECT_TRUE(GetNurvLibrary(NurvCaller::UpdateInfo).IsLoaded());
    // Each calling operation has a handle of its own.
    EXPECT_FALSE(GetNurvLibrary(NurvCaller::ProductMaster).IsLoaded());
}

TEST_F(NurvInterfaceTest, IsLoadedFromTheToolFolderBesideTheExecutable)
{
    SetNurvInterfacePathForTesting(wxString());
    EXPECT_EQ(GetNurvLibraryLoadPath(), GetNurvInterfacePath());
    EXPECT_TRUE(GetNurvLibraryLoadPath().EndsWith("/updater_lib/Win/NurvInterface.dll"));
    // The test program has no tool folder of its own: a missing library, no crash.
    if (!wxFileName::FileExists(GetNurvInterfacePath())) {
        NurvUpdateRecords answer;
        EXPECT_EQ(Retrieve("1", answer), kNurvLibraryMissing);
    }
}

TEST_F(NurvInterfaceTest, ConcurrentFirstCallsLoadOnceAndAllAnswer)
{
    Json::Value records;
    records["products"]["7"].append(Record("2.0", "Seven"));
    WriteNurvRecords(records);
    constexpr int kThreads = 8;
    std::vector<int> statuses(kThreads, -100);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([i, &statuses] {
            NurvUpdateRecords answer;
            statuses[i] = Retrieve("7", answer);
            if (statuses[i] == 0 && ReadNurvUpdateRecord(*answer.At(0)).name != "Seven")
                statuses[i] = -200;
        });
    for (auto& t : threads)
        t.join();
    for (int status : statuses)
        EXPECT_EQ(status, 0);
    EXPECT_EQ(NurvCalls("RetrieveUpdateInfoForProduct").size(), static_cast<size_t>(kThreads));
    EXPECT_EQ(NurvCalls("FreeUpdateInfo").size(), static_cast<size_t>(kThreads));
}

TEST_F(NurvInterfaceTest, AnswersFromTheLoopbackService)
{
    const wxString content = Root() + "/content";
    Json::Value served;
    served["products"]["10000872"].append(Record("1.0", "Catalogue"));
    served["products"]["10000872"][0]["urls"][0] = "{{BASE_URL}}/ProductMaster.xml";
    WriteTextFile(content + "/nurv/records.json.tmpl", ToJsonText(served));
    zarnu::test::ReleaseService service(content);
    ASSERT_TRUE(service.IsRunning());
    Json::Value local;
    local["service"] = std::string(service.Url("/nurv/records.json").utf8_str());
    WriteNurvRecords(local);

    NurvUpdateRecords answer;
    ASSERT_EQ(Retrieve("10000872", answer, NurvCaller::ProductMaster), 0);
    ASSERT_EQ(answer.Count(), 1);
    EXPECT_EQ(ReadNurvUpdateRecord(*answer.At(0)).urls.at(0), service.Url("/ProductMaster.xml"));
    const auto requests = service.Requests("/nurv/records.json");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].query.find("product=10000872"), std::string::npos);
    EXPECT_NE(requests[0].query.find("additional_data=vyx_version%3D7.2.0.13%7Cuid%3Dabc"), std::string::npos);

    // A failing service: three calls, three requests, the library's failure status.
    Json::Value broken;
    broken["status"] = 500;
    service.SetRule("/nurv/records.json", broken);
    EXPECT_EQ(Retrieve("10000872", answer, NurvCaller::ProductMaster), 3);
    EXPECT_EQ(service.Requests("/nurv/records.json").size(), 4u);
    service.Stop();
    EXPECT_EQ(Retrieve("10000872", answer, NurvCaller::ProductMaster), 4);
}

namespace {

// A loopback HTTP server of one answer: each connection gets the answer's pieces, then is
// either closed or held open until the client closes it (or a long guard ends).
class OneAnswerServer {
public:
    // pieceGapMs > 0: a pause before each piece (a service that trickles its answer).
    OneAnswerServer(std::vector<std::string> pieces, bool closeAfterAnswer, int pieceGapMs = 0)
        : m_pieces(std::move(pieces)), m_close(closeAfterAnswer), m_gapMs(pieceGapMs)
    {
        m_listener = zarnu::test::ListenOnLoopback(8, m_port);
        if (m_listener < 0)
            return;
        m_thread = std::thread([this] { Serve(); });
    }
    ~OneAnswerServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    int Port() const { return m_port; }
    int Connections() const { return m_connections; }
    // Closing connections: the server closes this long after the answer, and counts the
    // clients that hung up before it did.
    void SetCloseDelay(int ms) { m_closeDelayMs = ms; }
    int ClientsThatClosedFirst() const { return m_clientsClosedFirst; }
    int ConnectionsClosed() const { return m_closed; }

private:
    bool WaitReadable(int fd, int ms) const
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    void Serve()
    {
        while (!m_stop) {
            if (!WaitReadable(m_listener, 50))
                continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_connections;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos && WaitReadable(fd, 30000)) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(got));
            }
            // Each piece leaves as a segment of its own, so the client may get it alone.
            const int noDelay = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
            for (const std::string& piece : m_pieces) {
                if (m_gapMs > 0 && WaitReadable(fd, m_gapMs) && ::recv(fd, buffer, sizeof buffer, 0) <= 0)
                    break;  // the client hung up
                if (m_stop || ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0)
                    break;
            }
            if (m_close && m_closeDelayMs > 0 && WaitReadable(fd, m_closeDelayMs) &&
                ::recv(fd, buffer, sizeof buffer, 0) == 0)
                ++m_clientsClosedFirst;
            if (!m_close) {
                // Held open until the client hangs up; the guard outlasts the library's
                // own 10 s wait, so a client that waits for the end of the connection fails.
                for (int waited = 0; waited < 15000 && !m_stop; waited += 50)
                    if (WaitReadable(fd, 50) && ::recv(fd, buffer, sizeof buffer, 0) <= 0)
                        break;
            }
            ::close(fd);
            ++m_closed;
        }
    }

    std::vector<std::string> m_pieces;
    bool m_close;
    int m_gapMs = 0;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_closeDelayMs{0};
    std::atomic<int> m_clientsClosedFirst{0};
    std::atomic<int> m_closed{0};
    std::thread m_thread;
};

}  // namespace

// The library reads an answer to the end of the body its length gives, without waiting
// for the service to close the connection; without a length, to the end of the connection.
TEST_F(NurvInterfaceTest, AnswerEndsAtItsLengthOrAtTheEndOfTheConnection)
{
    const std::string body = R"({"products": {"42": [{"version": "2.0", "name": "P"}]}})";
    const std::string length = std::to_string(body.size());
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool closeAfterAnswer;
        int expectedStatus;
    };
    const Case cases[] = {
        {"length given, connection held open",
         {"HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n" + body},
         false,
         0},
        {"length in another case, header and body in pieces, held open",
         {"HTTP/1.1 200 OK\r\nServer: x\r\ncontent-length:  " + length + "\r", "\n\r\n" + body.substr(0, 10),
          body.substr(10)},
         false,
         0},
        {"no length, closed after the body", {"HTTP/1.0 200 OK\r\n\r\n" + body}, true, 0},
        {"zero-padded length, held open",
         {"HTTP/1.1 200 OK\r\nContent-Length: 0000000000" + length + "\r\n\r\n" + body},
         false,
         0},
        {"the same length twice, held open",
         {"HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\nContent-Length: " + length + "\r\n\r\n" + body},
         false,
         0},
        // A length that is no plain number in range makes the answer malformed: read to the
        // close instead, an answer cut short would pass as whole.
        {"length that is not a number, closed after the body",
         {"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n" + body},
         true,
         3},
        {"length with a sign, closed after the body",
         {"HTTP/1.1 200 OK\r\nContent-Length: +" + length + "\r\n\r\n" + body},
         true,
         3},
        {"length with a sign, body cut short",
         {"HTTP/1.1 200 OK\r\nContent-Length: +" + length + "\r\n\r\n" + body.substr(0, 20)},
         true,
         3},
        {"length of twenty digits",
         {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n" + body},
         true,
         3},
        {"empty length", {"HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n" + body}, true, 3},
        {"two different lengths",
         {"HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\nContent-Length: 10\r\n\r\n" + body},
         true,
         3},
        {"length longer than the body, closed early",
         {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size() + 40) + "\r\n\r\n" + body},
         true,
         4},
        // Whole by its length, but no JSON: an answer that cannot be read, not a service error.
        {"body cut by its length", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + body}, false, 6},
    };
    for (const Case& c : cases) {
        OneAnswerServer server(c.pieces, c.closeAfterAnswer);
        ASSERT_GT(server.Port(), 0) << c.name;
        Json::Value local;
        local["service"] = "http://127.0.0.1:" + std::to_string(server.Port()) + "/nurv/records.json";
        WriteNurvRecords(local);
        NurvUpdateRecords answer;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Retrieve("42", answer), c.expectedStatus) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
            << c.name << ": waited for a time-out";
        if (c.expectedStatus == 0) {
            ASSERT_EQ(answer.Count(), 1) << c.name;
            EXPECT_EQ(ReadNurvUpdateRecord(*answer.At(0)).version, "2.0") << c.name;
            EXPECT_EQ(server.Connections(), 1) << c.name;
        }
        answer.Release();
    }
}

// An answer asked with "Connection: close" ends with the service's close: the library lets
// the service close first (so the closed connections' remains stay with the service, not
// one per query on this machine), and does not wait long for a service that stays open.
TEST_F(NurvInterfaceTest, TheServiceClosesTheConnectionFirst)
{
    const std::string body = R"({"products": {"42": [{"version": "2.0", "name": "P"}]}})";
    OneAnswerServer server({"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
                           true);
    server.SetCloseDelay(5);
    ASSERT_GT(server.Port(), 0);
    Json::Value local;
    local["service"] = "http://127.0.0.1:" + std::to_string(server.Port()) + "/nurv/records.json";
    WriteNurvRecords(local);
    constexpr int kQueries = 10;
    for (int i = 0; i < kQueries; ++i) {
        NurvUpdateRecords answer;
        ASSERT_EQ(Retrieve("42", answer), 0);
        EXPECT_EQ(answer.Count(), 1);
        answer.Release();
    }
    EXPECT_TRUE(zarnu::test::WaitUntil([&] { return server.ConnectionsClosed() == kQueries; }));
    // A loaded machine may keep the server's thread from its close past the library's wait
    // now and then; a client that closes first does so every time.
    EXPECT_LE(server.ClientsThatClosedFirst(), 2);
}

TEST_F(NurvInterfaceTest, ProxyDetailsAreCutToTheirBuffers)
{
    Json::Value records;
    records["proxy"]["host"] = std::string(2000, 'h');
    std::string user;
    for (int i = 0; i < 300; ++i)
        user += "\xC3\xA9";  // 600 bytes of two-byte characters
    records["proxy"]["user"] = user;
    records["proxy"]["password"] = "pa ss\"word";
    WriteNurvRecords(records);

    wxString proxy, userText, password;
    QueryProxyServerDetails("http://127.0.0.1:9/ProductMaster.xml", proxy, userText, password);
    EXPECT_EQ(proxy, wxString(1023, 'h'));
    EXPECT_EQ(userText.length(), 255u);  // 510 bytes: never half a character
    EXPECT_EQ(password, "pa ss\"word");

    const auto calls = NurvCalls("GetProxyServerDetails");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["url"].asString(), "http://127.0.0.1:9/ProductMaster.xml");
    EXPECT_EQ(calls[0]["sizes"][0].asInt(), kNurvProxyBufferSize);
    EXPECT_EQ(calls[0]["sizes"][1].asInt(), kNurvUserBufferSize);
    EXPECT_EQ(calls[0]["sizes"][2].asInt(), kNurvPasswordBufferSize);
    for (const auto& entry : platform::ReadJournal())
        EXPECT_EQ(entry.text.find("pa ss"), std::string::npos);

    // No proxy configured: empty texts, a direct connection.
    WriteNurvRecords(Json::Value(Json::objectValue));
    QueryProxyServerDetails("http://127.0.0.1:9/", proxy, userText, password);
    EXPECT_TRUE(proxy.empty());
    EXPECT_TRUE(userText.empty());
    EXPECT_TRUE(password.empty());
}

TEST_F(NurvInterfaceTest, EnvironmentIsAskedOncePerProcess)
{
    Json::Value records;
    records["environment"] = 3;
    WriteNurvRecords(records);
    EXPECT_EQ(QueryCurrentEnvironment(), 3);
    records["environment"] = 5;
    WriteNurvRecords(records);
    EXPECT_EQ(QueryCurrentEnvironment(), 3);
    EXPECT_EQ(NurvCalls("GetCurrentEnvironment").size(), 1u);
}

TEST_F(NurvInterfaceTest, EnvironmentStaysProductionWhenTheLibraryWasMissingAtFirst)
{
    const wxString path = Root() + "/late/NurvInterface.dll";
    SetNurvInterfacePathForTesting(path);
    Json::Value records;
    records["environment"] = 2;
    WriteNurvRecords(records);
    EXPECT_EQ(QueryCurrentEnvironment(), 0);
    wxFileName::Mkdir(Root() + "/late");
    ASSERT_TRUE(wxCopyFile(ToolDir() + "/NurvInterface.dll", path));
    EXPECT_EQ(QueryCurrentEnvironment(), 0);
    EXPECT_TRUE(NurvCalls().empty());
}

// One case per library that lacks one export; each runs in a process of its own, so
// every case loads its variant fresh.
class NurvMissingExportTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        SetNurvInterfacePathForTesting(StageDir() + "/nurv-variants/without-" + GetParam() + "/NurvInterface.dll");
        Json::Value records;
        records["environment"] = 4;
        records["proxy"]["host"] = "proxy.example:8080";
        records["products"]["1"].append(Record("1.0", "One"));
        WriteNurvRecords(records);
    }
    bool Lacks(const char* name) const { return std::string(GetParam()) == name; }
};

TEST_P(NurvMissingExportTest, CallersTreatTheMissingExportAsNormal)
{
    NurvUpdateRecords answer;
    const int status = Retrieve("1", answer);
    answer.Release();
    const bool queryMissing = Lacks(NURV_EXPORT_RETRIEVE) || Lacks(NURV_EXPORT_FREE);
    EXPECT_EQ(status, queryMissing ? kNurvLibraryMissing : 0);
    // Without a way to free, the library is not even asked.
    EXPECT_EQ(NurvCalls("RetrieveUpdateInfoForProduct").size(), queryMissing ? 0u : 1u);

    wxString proxy = "unchanged", user = "unchanged", password = "unchanged";
    QueryProxyServerDetails("http://127.0.0.1:9/", proxy, user, password);
    EXPECT_EQ(proxy, Lacks(NURV_EXPORT_PROXY) ? "unchanged" : "proxy.example:8080");
    EXPECT_EQ(user, Lacks(NURV_EXPORT_PROXY) ? "unchanged" : "");

    EXPECT_EQ(QueryCurrentEnvironment(), Lacks(NURV_EXPORT_ENVIRONMENT) ? 0 : 4);
}

INSTANTIATE_TEST_SUITE_P(Variants, NurvMissingExportTest,
                         ::testing::Values(NURV_EXPORT_RETRIEVE, NURV_EXPORT_FREE, NURV_EXPORT_PROXY,
                                           NURV_EXPORT_ENVIRONMENT),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// One query has one deadline, whatever the service does within it: a service that trickles
// its answer a byte at a time, or accepts and says nothing, fails the query when the
// deadline passes (each receive having its own limit let a trickle hold it for minutes).
TEST_F(NurvInterfaceTest, EachQueryEndsAtItsDeadline)
{
    const std::string body = R"({"products": {"42": [{"version": "2.0", "name": "P"}]}})";
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<std::string> bytes;
    for (char c : answer)
        bytes.emplace_back(1, c);
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        int gapMs;
    } cases[] = {
        {"a byte every 200 ms", bytes, 200},
        {"accepts and says nothing", {}, 0},
        {"header only, then nothing", {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n"}, 0},
    };
    constexpr int kLimitMs = 1500;
    for (const auto& c : cases) {
        OneAnswerServer server(c.pieces, false, c.gapMs);
        ASSERT_GT(server.Port(), 0) << c.name;
        Json::Value local;
        local["service"] = "http://127.0.0.1:" + std::to_string(server.Port()) + "/nurv/records.json";
        local["query_limit_ms"] = kLimitMs;
        WriteNurvRecords(local);
        NurvUpdateRecords records;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Retrieve("42", records), 4) << c.name;
        const auto took = std::chrono::steady_clock::now() - start;
        // Three calls of one deadline each, and a generous margin for a loaded machine.
        EXPECT_GE(took, std::chrono::milliseconds(3 * kLimitMs - 100)) << c.name;
        EXPECT_LT(took, std::chrono::milliseconds(3 * kLimitMs + 6000)) << c.name;
        EXPECT_EQ(server.Connections(), 3) << c.name;
        records.Release();
    }
}

// The same against Debian's nginx: an answer trickled at a byte a second (limit_rate) and a
// frozen worker each fail the query at its deadline; a prompt answer passes.
TEST_F(NurvInterfaceTest, QueriesOfASlowOrFrozenNginxEndAtTheirDeadline)
{
    const wxString www = Root() + "/www";
    ASSERT_TRUE(platform::MakeFolders(www + "/nurv"));
    ASSERT_TRUE(
        WriteTextFile(www + "/nurv/records.json", R"({"products": {"42": [{"version": "2.0", "name": "P"}]}})"));
    zarnu::test::NginxServer nginx(www);
    ASSERT_TRUE(nginx.IsRunning()) << nginx.ErrorLog();
    constexpr int kLimitMs = 1500;
    Json::Value local;
    local["service"] = std::string(nginx.HttpUrl("/nurv/records.json").utf8_str());
    local["query_limit_ms"] = kLimitMs;
    WriteNurvRecords(local);
    NurvUpdateRecords records;
    ASSERT_EQ(Retrieve("42", records), 0);
    EXPECT_EQ(ReadNurvUpdateRecord(*records.At(0)).version, "2.0");
    records.Release();

    for (const char* c : {"a byte a second", "frozen"}) {
        SCOPED_TRACE(c);
        if (std::string(c) == "frozen") {
            nginx.Freeze();
        } else {
            nginx.SetLocation("/nurv/records.json", "limit_rate 1;");
            ASSERT_TRUE(nginx.Reload());
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Retrieve("42", records), 4);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(3 * kLimitMs - 100));
        EXPECT_LT(took, std::chrono::milliseconds(3 * kLimitMs + 6000));
        records.Release();
    }
}
