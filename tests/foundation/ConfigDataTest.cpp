// The enciphered configuration file: RC4, the key setting and the process-wide map.
// Fixtures are enciphered by the independent fixture tool (outside/crypt-tool).
#include <gtest/gtest.h>

#include <thread>

#include "ConfigData.h"
#include "Logger.h"
#include "ProgramFolders.h"
#include "ProgramSettings.h"
#include "Rc4.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Process.h"

using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::SourceDir;
using zarnu::test::WriteTextFile;

namespace {

using ConfigMap = std::map<wxString, wxString>;

// Enciphers the plain bytes into target with the fixture tool.
void Encipher(const std::string& plain, const wxString& target, const std::string& key = kDefaultRc4Key)
{
    // The plain bytes go to a sibling file named with ".plain" added, and the tool writes the
    // enciphered bytes to target. An ASSERT in this void helper returns only from the helper, so a
    // calling test goes on to its own checks after a failure here.
    const wxString plainFile = target + ".plain";
    ASSERT_TRUE(WriteTextFile(plainFile, plain));
    platform::ChildProcess child;
    ASSERT_TRUE(platform::StartProcessArgs({"/usr/bin/python3", SourceDir() + "/outside/crypt-tool/zarnu_crypt.py",
                                            "--key", wxString::FromUTF8(key), plainFile, target},
                                           child));
    // The child's output is read in full before the wait, so the exit code check can print what
    // the tool said. The exit code starts at -1, so if the wait never sets it the ASSERT_EQ still
    // fails.
    const std::string output = platform::ReadAllOutput(child.output);
    platform::CloseOutput(child.output);
    int exitCode = -1;
    platform::WaitForProcess(child.pid, 30000, &exitCode);
    ASSERT_EQ(exitCode, 0) << output;
}

// Log lines of this process that contain the text.
size_t LogLinesWith(const std::string& text)
{
    // Counts overlapping matches, because each search restarts one byte after the last hit: "aa"
    // in "aaa" counts twice. The whole current log file is read again on every call.
    const std::string log = ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

std::string AllLog()
{
    return ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

class ConfigDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both the settings file and the enciphered data file are pointed under the test root
        // before each test. The tests below expect the config map to be read afresh after this;
        // MissingFileIsReadAgainUntilItYieldsPairs starts from an empty map.
        SetProgramSettingsFileForTesting(Root() + "/settings.json");
        file = Root() + "/install/updater_lib/Win/CryptOpFile.txt";
        SetConfigDataFileForTesting(file);
    }
    wxString file;
};

}  // namespace

// Each case enciphers, compares the hex of the result with the expected cipher text, then applies
// the same key again. Because RC4 XORs the bytes with a key stream, the second pass must give the
// plain text back. An empty key returns false and leaves the bytes alone.
TEST(Rc4, MatchesKnownKeyStreamsAndUndoesItself)
{
    struct Case {
        const char* key;
        const char* plain;
        const char* cipherHex;
    };
    const Case cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const auto& c : cases) {
        std::string bytes = c.plain;
        ASSERT_TRUE(Rc4Transform(bytes, c.key));
        std::string hex;
        // Each byte is taken as unsigned char, so values above 0x7f print as two hex digits rather
        // than a sign-extended number.
        for (unsigned char b : bytes)
            hex += wxString::Format("%02x", b).ToStdString();
        EXPECT_EQ(hex, c.cipherHex) << c.key;
        ASSERT_TRUE(Rc4Transform(bytes, c.key));
        EXPECT_EQ(bytes, c.plain);
    }
    std::string untouched = "text";
    EXPECT_FALSE(Rc4Transform(untouched, ""));
    EXPECT_EQ(untouched, "text");
}

TEST_F(ConfigDataTest, DeciphersWhatTheFixtureToolEnciphersByteForByte)
{
    // All 256 byte values, NUL included, followed by UTF-8 text: the round trip must neither drop
    // nor change any byte.
    std::string plain;
    for (int i = 0; i < 256; ++i)
        plain += static_cast<char>(i);
    plain += "PROTOCOL=https;TLS_VERSION=1.2;\xC3\xA9";
    Encipher(plain, file);
    EXPECT_EQ(ReadTextFile(file).size(), plain.size());  // no header, no length, no checksum
    EXPECT_NE(ReadTextFile(file), plain);

    std::string output;
    ASSERT_TRUE(ReadEncipheredFile(file, output));
    EXPECT_EQ(output, plain);

    // A second key shows that ReadEncipheredFile deciphers with the key it is given.
    const std::string otherKey = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
    Encipher(plain, file, otherKey);
    ASSERT_TRUE(ReadEncipheredFile(file, output, otherKey));
    EXPECT_EQ(output, plain);
}

TEST_F(ConfigDataTest, UnreadableFilesLeaveTheOutputUnchanged)
{
    std::string output = "before";
    EXPECT_FALSE(ReadEncipheredFile(Root() + "/missing.txt", output));
    EXPECT_EQ(output, "before");
    // A folder fails like a missing file and leaves the output as it was. An empty file succeeds
    // and clears the output, so the return value, not the content, tells failure from emptiness.
    EXPECT_FALSE(ReadEncipheredFile(Root(), output));  // a folder
    EXPECT_EQ(output, "before");
    WriteTextFile(Root() + "/empty.txt", "");
    EXPECT_TRUE(ReadEncipheredFile(Root() + "/empty.txt", output));
    EXPECT_TRUE(output.empty());
}

struct PairCase {
    const char* name;
    const char* plain;
    std::vector<std::pair<const char*, const char*>> pairs;
};

// Lets gtest show the case name for a failing parameter, instead of a byte dump of the struct.
void PrintTo(const PairCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConfigPairsTest : public ConfigDataTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(ConfigPairsTest, PlainTextBecomesTheMap)
{
    const PairCase& c = GetParam();
    Encipher(c.plain, file);
    ConfigMap expected;
    for (const auto& [key, value] : c.pairs)
        expected[wxString::FromUTF8(key)] = wxString::FromUTF8(value);
    EXPECT_EQ(GetConfigData(), expected);
    for (const auto& [key, value] : c.pairs) {
        // Each key must be logged at least once in the "Data : [key]" form. Every non-empty value
        // must be absent from the whole log; the values carry "secret" so that a leaked one would
        // be found.
        EXPECT_GE(LogLinesWith(std::string("Data : [") + key + "]"), 1u) << key;
        // Empty values are skipped, because find with an empty string always matches at 0.
        if (*value) {
            EXPECT_EQ(AllLog().find(value), std::string::npos) << "value logged: " << value;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigPairsTest,
    ::testing::Values(
        PairCase{"BlanksAndFinalSemicolon",
                 "  PROTOCOL =  https-secret-1 ;TLS_VERSION= tls-secret-2  ;",
                 {{"PROTOCOL", "https-secret-1"}, {"TLS_VERSION", "tls-secret-2"}}},
        PairCase{
            "FirstOccurrenceWins", "A=first-value;B=b-value;A=second-value", {{"A", "first-value"}, {"B", "b-value"}}},
        PairCase{"ValueKeepsEquals", "URL=k=v=w-secret;NOEQUALS;;", {{"URL", "k=v=w-secret"}}},
        PairCase{"KeysKeepTheirCase",
                 "protocol=lower-secret;PROTOCOL=upper-secret",
                 {{"PROTOCOL", "upper-secret"}, {"protocol", "lower-secret"}}},
        PairCase{"LineEndsAreBlanks", "A=crlf-secret\r\n;B=lf-secret\n", {{"A", "crlf-secret"}, {"B", "lf-secret"}}},
        PairCase{"NonAsciiText", "NAME=caf\xC3\xA9-secret", {{"NAME", "caf\xC3\xA9-secret"}}}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

TEST_F(ConfigDataTest, MissingFileIsReadAgainUntilItYieldsPairs)
{
    // With no file there, GetConfigData and GetConfigValue each try to read and each log one
    // failure, so the count is 2. An empty result is not kept, which is why the next call reads
    // again.
    EXPECT_TRUE(GetConfigData().empty());
    EXPECT_TRUE(GetConfigValue("PROTOCOL").empty());
    EXPECT_EQ(LogLinesWith("CryptService READ failed"), 2u);

    Encipher("PROTOCOL=https;", file);
    EXPECT_EQ(GetConfigValue("PROTOCOL"), "https");
    // Filled once: later changes of the file are not read.
    Encipher("PROTOCOL=http;", file);
    EXPECT_EQ(GetConfigValue("PROTOCOL"), "https");
    // A single "Data : [PROTOCOL]" line and no new failure lines show that the later calls did not
    // read the file at all.
    EXPECT_EQ(LogLinesWith("Data : [PROTOCOL]"), 1u);
    EXPECT_EQ(LogLinesWith("CryptService READ failed"), 2u);
}

TEST_F(ConfigDataTest, EmptyFileGivesNoPairsAndIsReadAgain)
{
    WriteTextFile(file, "");
    EXPECT_TRUE(GetConfigData().empty());
    Encipher("TLS_VERSION=1.3", file);
    EXPECT_EQ(GetConfigValue("TLS_VERSION"), "1.3");
}

TEST_F(ConfigDataTest, DamagedFileGivesAnEmptyMapAndALogLine)
{
    // Under another key the plain text deciphers to noise.
    Encipher("PROTOCOL=https;TLS_VERSION=1.2;OTHER=x;", file, "{00000000-0000-0000-0000-000000000001}");
    // A reference to the map handed out now, kept so it can be checked again after the raw-byte
    // read below.
    const ConfigMap& map = GetConfigData();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(LogLinesWith("CryptService data damaged"), 1u);
    // A damaged file logs no key lines at all, so no partly parsed pairs get through.
    EXPECT_EQ(LogLinesWith("Data : ["), 0u);

    // Raw bytes that were never enciphered.
    WriteTextFile(file, std::string("\x01\x02=\x03;\xff\xfe=\x80", 9));
    EXPECT_TRUE(GetConfigData().empty());
    EXPECT_EQ(LogLinesWith("CryptService data damaged"), 2u);
    EXPECT_TRUE(map.empty());  // a map handed out earlier is never changed
}

TEST_F(ConfigDataTest, KeyComesFromTheSettingWithTheSharedDefault)
{
    EXPECT_EQ(std::string(kDefaultRc4Key).size(), 38u);
    const std::string key = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
    WriteTextFile(Root() + "/settings.json", "{\"rc4Key\": \"" + key + "\"}");
    EXPECT_EQ(GetRc4Key(), key);
    Encipher("PROTOCOL=https", file, key);
    EXPECT_EQ(GetConfigValue("PROTOCOL"), "https");
    // The key read from the settings file must never appear in the log.
    EXPECT_EQ(AllLog().find(key), std::string::npos);
}

TEST_F(ConfigDataTest, DefaultKeyWithoutSettingsFile)
{
    EXPECT_EQ(GetRc4Key(), kDefaultRc4Key);
}

TEST_F(ConfigDataTest, UnreadableSettingsFileKeepsTheDefault)
{
    // Truncated JSON leaves the default key in place; the key is not set to an empty string.
    WriteTextFile(Root() + "/settings.json", "{\"rc4Key\": ");
    EXPECT_EQ(GetRc4Key(), kDefaultRc4Key);
}

TEST_F(ConfigDataTest, ShippedFileLiesInTheToolFolderAndReads)
{
    // An empty path selects the default location, the tool folder joined with the file name. The
    // ToolDir copy is then deciphered with the default key, since this test writes no settings
    // file.
    SetConfigDataFileForTesting(wxString());
    EXPECT_EQ(GetConfigDataFilePath(), GetToolFolder() + "CryptOpFile.txt");
    SetConfigDataFileForTesting(zarnu::test::ToolDir() + "/CryptOpFile.txt");
    EXPECT_EQ(GetConfigValue("PROTOCOL"), "https");
    EXPECT_EQ(GetConfigValue("TLS_VERSION"), "1.2");
}

TEST_F(ConfigDataTest, ConcurrentFirstCallsFillOnce)
{
    // Eight threads ask for the map at the same moment. Each must get the address of one and the
    // same map holding both pairs. The single "Data : [PROTOCOL]" line shows the file was parsed
    // only once.
    Encipher("PROTOCOL=https;TLS_VERSION=1.2", file);
    constexpr int kThreads = 8;
    std::vector<const ConfigMap*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([i, &seen] { seen[i] = &GetConfigData(); });
    for (auto& t : threads)
        t.join();
    for (const ConfigMap* map : seen) {
        EXPECT_EQ(map, seen[0]);
        EXPECT_EQ(map->size(), 2u);
    }
    EXPECT_EQ(LogLinesWith("Data : [PROTOCOL]"), 1u);
}
