// The small pieces of the upload: settings read from the FTP document, names made safe for
// the control connection, the crash-type probe and the relaunch of the crashed program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <wx/filename.h>

#include "ChildProcess.h"
#include "FtpSupport.h"
#include "OxbrelSettings.h"
#include "Relaunch.h"
#include "ReportTestSupport.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "platform/Root.h"

namespace {

using zarnu::test::Root;

// Turns a wxString into its UTF-8 bytes, so that paths can be spliced into the text of the shell
// script written below.
std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

TEST(OxbrelUploadSupport, TimeoutIsTheLeadingNumberOfSeconds)
{
    // ParseTimeoutSeconds reads only the leading digits after any blanks, so "30s" and "7 seconds"
    // give 30 and 7. Empty, non-numeric, negative or zero text falls back to
    // kDefaultFtpTimeoutSeconds. A number too large to hold is capped at 86400 rather than
    // defaulted.
    const std::pair<const char*, unsigned long> cases[] = {
        {"30", 30},
        {"  45", 45},
        {"30s", 30},
        {"7 seconds", 7},
        {"", oxbrel::kDefaultFtpTimeoutSeconds},
        {"abc", oxbrel::kDefaultFtpTimeoutSeconds},
        {"-5", oxbrel::kDefaultFtpTimeoutSeconds},
        {"0", oxbrel::kDefaultFtpTimeoutSeconds},
        {"99999999999999999999", 86400},
    };
    for (const auto& [text, seconds] : cases)
        EXPECT_EQ(oxbrel::ParseTimeoutSeconds(text), seconds) << "[" << text << "]";
}

TEST(OxbrelUploadSupport, ServerWithOptionalPort)
{
    struct Case {
        const char* server;
        bool ok;
        const char* host;
        unsigned short port;
    };
    // Without a port the host gets port 21, and blanks around the text are trimmed. An empty port,
    // port 0, a port above 65535, trailing junk after the port, a missing host, or CR/LF anywhere
    // all make ParseServerAddress return false.
    const Case cases[] = {
        {"ftp.zarnu.invalid", true, "ftp.zarnu.invalid", 21},
        {"127.0.0.1:2121", true, "127.0.0.1", 2121},
        {" 127.0.0.1 ", true, "127.0.0.1", 21},
        {"", false, "", 21},
        {"host:", false, "", 0},
        {"host:0", false, "", 0},
        {"host:70000", false, "", 0},
        {"host:21x", false, "", 0},
        {":21", false, "", 0},
        {"host\r\nUSER x", false, "", 0},
    };
    for (const Case& c : cases) {
        wxString host;
        unsigned short port = 0;
        EXPECT_EQ(oxbrel::ParseServerAddress(c.server, host, port), c.ok) << c.server;
        // Host and port are compared only on success; after a refusal their contents are not part
        // of what is checked.
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(OxbrelUploadSupport, NamesOnTheControlConnectionHoldOneLine)
{
    EXPECT_TRUE(oxbrel::IsSafeFtpArgument("/crashdumps/external/a b/a b.dmp"));
    EXPECT_TRUE(oxbrel::IsSafeFtpArgument(wxString::FromUTF8("/d/\xC3\xBC.dmp")));
    // Any CR or LF would let a name end one FTP command line and start another, so each is
    // refused.
    for (const char* bad : {"a\r\nDELE x", "a\nMKD y", "a\rb"})
        EXPECT_FALSE(oxbrel::IsSafeFtpArgument(bad)) << bad;
    // The length 3 keeps the embedded NUL inside the wxString, so the check sees it rather than a
    // truncated "a".
    EXPECT_FALSE(oxbrel::IsSafeFtpArgument(wxString("a\0b", 3)));
    // SafeRemoteName replaces each CR and each LF with one underscore instead of refusing. "\r\n"
    // becomes "__" and the lone "\n" becomes "_", giving "evil__DELE x_MKD y".
    EXPECT_EQ(oxbrel::SafeRemoteName("evil\r\nDELE x\nMKD y"), "evil__DELE x_MKD y");
    EXPECT_EQ(oxbrel::SafeRemoteName("plain name"), "plain name");
}

TEST(OxbrelUploadSupport, ServerRepliesAreReadOrRefused)
{
    // A SIZE reply gives its number only for code 213 followed by plain digits, with surrounding
    // blanks and CRLF allowed. 9223372036854775807 is the largest long long and is accepted; one
    // more overflows and gives -1. Signs, trailing junk, a missing number and other codes all give
    // -1.
    const struct {
        const char* reply;
        long long size;
    } sizes[] = {
        {"213 1048576", 1048576},
        {"213  42 \r\n", 42},
        {"213 0", 0},
        {"213 9223372036854775807", 9223372036854775807LL},
        {"213 9223372036854775808", -1},
        {"213 99999999999999999999999", -1},
        {"213 -5", -1},
        {"213 12x", -1},
        {"213 ", -1},
        {"550 no such file", -1},
        {"", -1},
    };
    for (const auto& c : sizes)
        EXPECT_EQ(oxbrel::ParseSizeReply(c.reply), c.size) << c.reply;

    // The port is the last two numbers in the parentheses, high byte times 256 plus low byte: 195
    // * 256 + 80 = 50000, and 0 * 256 + 21 = 21. Blanks after the commas are allowed. A value over
    // 255, a negative value, only five numbers, reversed parentheses or no parentheses are
    // refused.
    const struct {
        const char* reply;
        bool read;
        unsigned short port;
    } passive[] = {
        {"227 Entering Passive Mode (127,0,0,1,195,80).", true, 50000},
        {"227 (10, 0, 0, 9, 0, 21)", true, 21},
        {"227 Entering Passive Mode (127,0,0,1,256,80).", false, 0},
        {"227 Entering Passive Mode (127,0,0,1,195).", false, 0},
        {"227 Entering Passive Mode )127,0,0,1,195,80(", false, 0},
        {"227 Entering Passive Mode (127,0,0,1,-1,80)", false, 0},
        {"227 no parentheses", false, 0},
    };
    for (const auto& c : passive) {
        unsigned short port = 0;
        EXPECT_EQ(oxbrel::ParsePassiveReplyPort(c.reply, port), c.read) << c.reply;
        if (c.read) {
            EXPECT_EQ(port, c.port) << c.reply;
        }
    }
}

TEST(OxbrelUploadSupport, ProbeResolvesWithoutConnecting)
{
    // Both the name and the dotted address must resolve; the empty name and kUnresolvableHost must
    // not.
    EXPECT_TRUE(oxbrel::HostNameResolves("localhost"));
    EXPECT_TRUE(oxbrel::HostNameResolves("127.0.0.1"));
    EXPECT_FALSE(oxbrel::HostNameResolves(oxbrel::test::kUnresolvableHost));
    EXPECT_FALSE(oxbrel::HostNameResolves(""));
}

TEST(OxbrelSettingsFile, PrivacyHostIsASetting)
{
    const wxString path = Root() + "/Oxbrel.settings.json";
    struct Case {
        const char* content;
        bool ok;
        const char* url;
    };
    // With no privacyHost the default link is used. A host with a port is put into the http URL. A
    // value holding a path or query, or one that is not a string, makes LoadSettings return false,
    // yet the URL still falls back to the default.
    const Case cases[] = {
        {"{}", true, "http://links.zarnu.com/privacy#info-we-collect"},
        {"{\"privacyHost\": \"go.example.org:8080\"}", true, "http://go.example.org:8080/privacy#info-we-collect"},
        {"{\"privacyHost\": \"evil.example/x?y\"}", false, "http://links.zarnu.com/privacy#info-we-collect"},
        {"{\"privacyHost\": 5}", false, "http://links.zarnu.com/privacy#info-we-collect"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(zarnu::test::WriteTextFile(path, c.content));
        oxbrel::Settings settings;
        EXPECT_EQ(oxbrel::LoadSettings(path, settings), c.ok) << c.content;
        EXPECT_EQ(oxbrel::PrivacyStatementUrl(settings), c.url) << c.content;
    }
}

TEST(OxbrelSettingsFile, UploadServerIsASetting)
{
    const wxString path = Root() + "/Oxbrel.settings.json";
    // The server as the FTP document would give it. UploadServer returns this whenever the
    // settings file has no valid ftpServer.
    const wxString document = "127.0.0.1";
    struct Case {
        const char* content;
        bool ok;
        const char* server;
    };
    // An empty value, CR/LF, a bad port or a non-string make LoadSettings fail and leave the
    // document's server in use.
    const Case cases[] = {
        {"{}", true, "127.0.0.1"},
        {"{\"ftpServer\": \"127.0.0.1:2121\"}", true, "127.0.0.1:2121"},
        {"{\"ftpServer\": \"reports.example.org\"}", true, "reports.example.org"},
        {"{\"ftpServer\": \"\"}", false, "127.0.0.1"},
        {"{\"ftpServer\": \"host\\r\\nUSER x\"}", false, "127.0.0.1"},
        {"{\"ftpServer\": \"host:21x\"}", false, "127.0.0.1"},
        {"{\"ftpServer\": 21}", false, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(zarnu::test::WriteTextFile(path, c.content));
        oxbrel::Settings settings;
        EXPECT_EQ(oxbrel::LoadSettings(path, settings), c.ok) << c.content;
        const wxString server = oxbrel::UploadServer(settings, document);
        EXPECT_EQ(server, c.server) << c.content;
        // Whatever is chosen reads as a host and a port.
        wxString host;
        unsigned short port = 0;
        EXPECT_TRUE(oxbrel::ParseServerAddress(server, host, port)) << c.content;
    }
}

TEST(OxbrelRelaunch, ArgumentsFollowTheWindowsRules)
{
    struct Case {
        const char* program;
        const char* parameters;
        std::vector<wxString> expected;
    };
    // The Windows path in the third case is expected as this folder followed by forward slashes.
    const wxString c = platform::DriveFolder('c');
    // RelaunchArguments puts the program first and splits the parameters on blanks by the Windows
    // rules: quotes group words and \" gives a literal quote. Shell syntax is split like any other
    // text and never interpreted, so "$(touch" stays one argument.
    const Case cases[] = {
        {"/opt/tool", "", {"/opt/tool"}},
        {"/opt/tool", "--after-crash", {"/opt/tool", "--after-crash"}},
        {"C:\\Program Files\\RUZ\\Tessaline.exe",
         "-restarted \"two words\" x\\\"y",
         {c + "/Program Files/RUZ/Tessaline.exe", "-restarted", "two words", "x\"y"}},
        {"/opt/tool", "$(touch pwned); `id` | sh", {"/opt/tool", "$(touch", "pwned);", "`id`", "|", "sh"}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(oxbrel::RelaunchArguments(k.program, k.parameters), k.expected) << k.parameters;
}

TEST(OxbrelRelaunch, StartsTheProgramFromAnArgumentList)
{
    // The program's path holds blanks, quotes and shell syntax; so do the parameters.
    const wxString folder = Root() + "/bin $(touch pwned-path) 'q'";
    // The folder name carries shell syntax and quotes, so the program path itself would run
    // commands if a shell ever read it.
    ASSERT_TRUE(wxFileName::Mkdir(folder, 0755, wxPATH_MKDIR_FULL));
    const wxString program = folder + "/tool";
    const wxString record = Root() + "/record.txt";
    // The script writes each argument on its own line to a .tmp file and then renames it. The
    // record therefore appears only once complete, and WaitUntil cannot read a half-written file.
    ASSERT_TRUE(zarnu::test::WriteTextFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                        Utf8(record) + ".tmp'\nmv '" + Utf8(record) + ".tmp' '" +
                                                        Utf8(record) + "'\n"));
    // Without the execute bits the relaunch could not start the script.
    ASSERT_EQ(::chmod(program.utf8_str(), 0755), 0);

    ASSERT_TRUE(RelaunchApplication(program, "--after-crash \"two words\" ;touch pwned-arg"));
    ASSERT_TRUE(zarnu::test::WaitUntil([&] { return wxFileName::FileExists(record); }, 10000));
    // Four lines show the parameters reached the program as separate arguments, split as
    // RelaunchArguments splits them.
    EXPECT_EQ(zarnu::test::ReadTextFile(record), "--after-crash\ntwo words\n;touch\npwned-arg\n");
    // Neither marker file exists, so no shell ran the syntax in the parameters or in the path.
    EXPECT_FALSE(wxFileName::FileExists(Root() + "/pwned-arg"));
    EXPECT_FALSE(wxFileName::FileExists(Root() + "/pwned-path"));

    // A missing program makes RelaunchApplication return false instead of reporting a start.
    EXPECT_FALSE(RelaunchApplication(Root() + "/no/such/program", "")) << "a program that cannot start";
}

}  // namespace
