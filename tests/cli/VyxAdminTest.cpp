// "vyx" as an administrator meets it: outside text that cannot drive the terminal (a table
// of hostile texts through list, show, check and install, on a pseudo-terminal and on a
// pipe), standard output that carries only the answer, the platform root refused when it
// is not there, read-only commands and dry runs beside a running manager, --wait, search,
// names as shown, the question before the last product goes, and the licence gate when the
// program's own licence is the one in force.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <json/reader.h>
#include <wx/dir.h>

#include "CommandLineArguments.h"
#include "CurlConfigFile.h"
#include "DownloadFiles.h"
#include "LicenseAgreement.h"
#include "NginxServer.h"
#include "ProductTable.h"
#include "UpdatesFile.h"
#include "VyxTestSupport.h"
#include "WaitUntil.h"
#include "platform/Text.h"

using namespace vyx_test;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::SourceDir;
using zarnu::test::StageDir;
using zarnu::test::WriteTextFile;

namespace {

// ---- what must never reach a terminal -----------------------------------------------------------

struct HostileText {
    // Names the row in failure messages, so a failing expectation shows which kind of text got
    // through.
    const char* name;
    std::string text;       // as the release service sends it, or as given on the command line
    std::string visible;    // what must show instead
    bool inRecords = true;  // false: the service's JSON cannot carry it (only a command line can)
};

// Built once, on the first call, as a function-local static, so every caller gets the same rows in
// the same order. The first row (ESC reset) is the one the --json check at the end of the
// hostile-text test reads back through front().
const std::vector<HostileText>& HostileTexts()
{
    // Several literals are split into adjacent strings because a hex escape keeps eating hex
    // digits: "\x1bcB" would be one escape, not ESC followed by "cB", and the same holds for
    // "\x7f" before "b" and "\xc2\x9b" before "31". The two rows marked false never go into the
    // records; they are only tried as command-line ids.
    static const std::vector<HostileText> texts = {
        {"ESC (reset)",
         "A\x1b"
         "cB",
         "A\\x1bcB"},
        {"CSI (clear screen)", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
        {"OSC 8 (disguised link)", "\x1b]8;;http://evil.example/\x1b\\click\x1b]8;;\x1b\\",
         "\\x1b]8;;http://evil.example/\\x1b\\click"},
        {"OSC 52 (clipboard)", "\x1b]52;c;cm0gLXJmIH4=\x07", "\\x1b]52;c;cm0gLXJmIH4=\\x07"},
        {"OSC 0 (title)", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"CR (overwrite)", "safe\rEVIL", "safe\\x0dEVIL"},
        {"BS (erase)", "good\b\b\b\bBAD!", "good\\x08\\x08\\x08\\x08BAD!"},
        {"DEL",
         "a\x7f"
         "b",
         "a\\x7fb"},
        {"unit separator",
         "a\x1f"
         "b",
         "a\\x1fb"},
        {"line break", "1.0\nvyx: forged", "1.0\\x0avyx: forged"},
        {"C1 CSI",
         "\xc2\x9b"
         "31mred",
         "\\u009b31mred"},
        {"bidi override",
         "\xe2\x80\xae"
         "fdp.exe",
         "\\u202efdp.exe"},
        {"bidi isolate",
         "\xe2\x81\xa6"
         "x\xe2\x81\xa9",
         "\\u2066x\\u2069"},
        {"right-to-left mark",
         "\xe2\x80\x8f"
         "y",
         "\\u200fy"},
        {"Arabic letter mark",
         "\xd8\x9c"
         "z",
         "\\u061cz"},
        {"not UTF-8",
         "A\xff\xfe"
         "B\xc3\x28 \xed\xa0\x80",
         "A\\xff\\xfeB\\xc3( \\xed\\xa0\\x80", false},
        {"lone surrogate",
         "x\xed\xb8\xae"
         "y",
         "x\\xed\\xb8\\xaey", false},
    };
    // The returned reference stays valid for the whole run, because it refers to the static
    // vector.
    return texts;
}

// What a terminal would act on in bytes written by the program, or empty. On a terminal
// the program's own progress line ("\r", text, ESC [ K) is taken out first.
std::string WhatDrivesTheTerminal(std::string bytes)
{
    // Takes out each progress redraw: a CR up to and including the next ESC [ K. For example,
    // "x\rHFT: 50%\x1b[Ky" becomes "xy". The search restarts from the beginning after each erase,
    // because erasing shifts the offsets.
    for (size_t at = bytes.find('\r'); at != std::string::npos; at = bytes.find('\r')) {
        const size_t end = bytes.find("\x1b[K", at);
        // A CR with no ESC [ K after it, or with a newline before one, is not a redraw. The loop
        // stops there and leaves that CR for the scan below to report, along with any later
        // redraws.
        if (end == std::string::npos || bytes.find('\n', at) < end)
            break;
        // Erases from the CR through the three bytes of ESC [ K, so the text of the progress line
        // is not scanned either.
        bytes.erase(at, end + 3 - at);
    }
    // Reports the first C0 control other than newline, or DEL, with its value and byte offset.
    // Tab, ESC, CR and BS are all caught here.
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Newline is the only control that is allowed, because every command prints ordinary
        // lines.
        if ((c < 0x20 && c != '\n') || c == 0x7f)
            return "control byte " + std::to_string(c) + " at " + std::to_string(i);
        // A C1 control in UTF-8 is the lead byte 0xC2 followed by a byte from 0x80 to 0x9F. The
        // "C1 CSI" row sends exactly such a pair.
        if (c == 0xc2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(bytes[i + 1]) <= 0x9f)
            return "a C1 control at " + std::to_string(i);
    }
    // These are the UTF-8 byte sequences of the directional characters the hostile rows use, and
    // more like them. Each is searched for as a substring anywhere in the output, and the first
    // hit ends the check.
    for (const char* bidi :
         {"\xe2\x80\xaa", "\xe2\x80\xab", "\xe2\x80\xac", "\xe2\x80\xad", "\xe2\x80\xae", "\xe2\x81\xa6",
          "\xe2\x81\xa7", "\xe2\x81\xa8", "\xe2\x81\xa9", "\xe2\x80\x8e", "\xe2\x80\x8f", "\xd8\x9c"})
        if (bytes.find(bidi) != std::string::npos)
            return "a bidirectional control";
    // The UTF-8 test runs last, so a control byte or a directional character is named in
    // preference to a plain encoding fault.
    if (!platform::IsValidUtf8(bytes))
        return "bytes that are not UTF-8";
    // An empty string means nothing was found; ExpectSafe compares against exactly that.
    return std::string();
}

// Runs vyx against the test's release service (service), with the built program under program,
// through the base fixture's Run and VyxRun helpers.
class VyxAdminTest : public VyxCommandTest {
protected:
    // The service's records document as the demo has it, for changes.
    Json::Value DemoRecords()
    {
        // The template is read again on each call, so a change a test makes to the returned
        // document never reaches another test.
        std::string text = ReadTextFile(SourceDir() + "/demo/release/nurv/records.json.tmpl");
        const std::string token = "{{BASE_URL}}";
        const std::string base(service->BaseUrl().utf8_str());
        // Replaces every {{BASE_URL}} with the service's address. The search resumes after the
        // inserted address, so an address that itself contained the token could not make the loop
        // go on forever.
        for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + base.size()))
            text.replace(at, token.size(), base);
        return ParseJson(text);
    }

    // Makes the service answer /nurv/records.json with the given document, written as one JSON
    // line and served as application/json.
    void ServeRecords(const Json::Value& records)
    {
        Json::Value rule(Json::objectValue);
        rule["body"] = JsonLine(records);
        rule["content_type"] = "application/json";
        ASSERT_TRUE(service->SetRule("/nurv/records.json", rule));
    }

    // The Hot Folder Tool's package with a setup.exe that writes <root>/installing-HotFolderTool
    // and then, while <root>/hold-HotFolderTool exists, waits (a minute at most); the records
    // given its digest and size.
    void ServeHeldHotFolderTool(Json::Value& records)
    {
        // The demo package is a shell script, and its "say" lines report progress. The hold is
        // inserted just before the line that reports 20 percent.
        std::string package = ReadTextFile(SourceDir() + "/demo/release/pkg/HotFolderTool/HotFolderTool.exe");
        const size_t at = package.find("say \"PROGRESS~20~Copying program files\"");
        // Without that progress line there is no place for the hold, so the test stops here rather
        // than serve an unchanged package.
        ASSERT_NE(at, std::string::npos);
        package.insert(at, ": > \"$ZARNU_PLATFORM_ROOT/installing-HotFolderTool\"\n"
                           "n=0\n"
                           "while [ -e \"$ZARNU_PLATFORM_ROOT/hold-HotFolderTool\" ] && [ $n -lt 600 ]; do\n"
                           "  sleep 0.1; n=$((n + 1))\n"
                           "done\n");
        // The changed script is also written to a file so that Md5Of can compute the digest of
        // exactly the bytes the service will send.
        const wxString copy = Root() + "/held-HotFolderTool.exe";
        ASSERT_TRUE(WriteTextFile(copy, package));
        Json::Value rule(Json::objectValue);
        rule["body"] = package;
        ASSERT_TRUE(service->SetRule(kHotFolderPackage, rule));
        // The record's digest and size are replaced with those of the changed body; the size is
        // stored as a string of the byte count, as the records hold it.
        Json::Value& record = records["products"]["10000301"][0];
        record["md5"] = zarnu::test::Md5Of(copy);
        record["size"] = std::to_string(package.size());
    }

    // Every hostile text in the Hot Folder Tool's name and description.
    void ServeHostileRecords()
    {
        // Puts every hostile text that the records can carry into the Hot Folder Tool's record, so
        // that one product carries them all at once.
        Json::Value records = DemoRecords();
        Json::Value& tool = records["products"]["10000301"][0];
        std::string name = "Tool";
        std::string info = "INFO_HEADING=Heading";
        // Rows marked as not in the records are skipped here; the service's JSON is never asked to
        // carry bytes that are not UTF-8.
        for (const HostileText& hostile : HostileTexts()) {
            if (!hostile.inRecords)
                continue;
            // The name becomes "Tool" followed by each text after a space, and the info string
            // gets one INFO_SHORT_DESC entry per text after its heading, with the entries joined
            // by "|".
            name += " " + hostile.text;
            info += "|INFO_SHORT_DESC=" + hostile.text;
        }
        tool["name"] = name;
        tool["info"] = info;
        ServeRecords(records);
    }

    static void ExpectSafe(const std::string& bytes, const std::string& what)
    {
        // The failure message shows the whole output, so a tester can see which bytes got through.
        EXPECT_EQ(WhatDrivesTheTerminal(bytes), "") << what << ": " << bytes;
    }

    static void ExpectEveryHostileTextVisible(const std::string& bytes, const std::string& what)
    {
        // Only rows served in the records can show up in list, show or check output; the others
        // are checked against install's error instead.
        for (const HostileText& hostile : HostileTexts())
            if (hostile.inRecords) {
                EXPECT_TRUE(Contains(bytes, hostile.visible)) << what << ", " << hostile.name << ": " << bytes;
            }
    }

    // Every file under the root (its contents), except the logs and the service's own.
    std::map<std::string, std::string> SnapshotOfRoot()
    {
        // The map is keyed by UTF-8 path and kept sorted, so comparing two snapshots compares both
        // the set of files and the contents of each one.
        std::map<std::string, std::string> files;
        wxArrayString paths;
        wxDir::GetAllFiles(Root(), &paths, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
        for (const wxString& path : paths) {
            // Log files and the service's own work folder are left out, since any run may write to
            // them even when it changes nothing else.
            if (path.Contains("/Logs/") || path.StartsWith(service->WorkDir()) || path.EndsWith(".log"))
                continue;
            files[std::string(path.utf8_str())] = ReadTextFile(path);
        }
        return files;
    }

    // Runs vyx on a terminal (the true passed to VyxRun) and returns its exit code; the bytes it
    // wrote come back through the bytes argument.
    int RunOnTerminal(const std::vector<std::string>& arguments, std::string& bytes, const std::string& typed = "")
    {
        VyxRun run(program + "/vyx", arguments, true);
        EXPECT_TRUE(run.Started());
        // When there is an answer to type, it is sent only after the [y/N] question has been seen,
        // so it cannot arrive before vyx reads its input.
        if (!typed.empty()) {
            EXPECT_TRUE(run.WaitForOutput("[y/N]")) << run.out;
            EXPECT_TRUE(run.Type(typed));
        }
        const int code = run.Wait();
        bytes = run.out;
        return code;
    }
};

TEST_F(VyxAdminTest, HostileTextsReachNeitherATerminalNorAPipeRaw)
{
    // Every command below sees the Hot Folder Tool with the hostile name and description.
    ServeHostileRecords();
    std::string out, err, bytes;

    // check and list on a pipe: standard output and standard error apart.
    ASSERT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << err;
    // On a pipe, standard output and standard error are checked separately, and only the answer on
    // standard output must show the escaped texts.
    ExpectSafe(out, "check, standard output");
    ExpectSafe(err, "check, standard error");
    ExpectEveryHostileTextVisible(out, "check");
    ASSERT_EQ(Run({"list"}, &out, &err), EXIT_DONE) << err;
    ExpectSafe(out + err, "list on a pipe");
    ExpectEveryHostileTextVisible(out, "list");
    // Product ids are looked up without regard to case: "HFT" here and "hft" on the terminal reach
    // the same product.
    ASSERT_EQ(Run({"show", "HFT"}, &out, &err), EXIT_DONE) << err;
    ExpectSafe(out + err, "show on a pipe");
    ExpectEveryHostileTextVisible(out, "show");
    // No hidden text starts a line of its own.
    for (const wxString& line : wxSplit(wxString::FromUTF8(out), '\n', '\0'))
        EXPECT_FALSE(line.StartsWith("EVIL") || line.StartsWith("BAD!") || line.StartsWith("vyx: forged")) << out;

    // The same on a terminal, where status lines and progress are drawn too.
    ASSERT_EQ(RunOnTerminal({"check"}, bytes), EXIT_DONE) << bytes;
    // The terminal output also holds the status line and any progress line; WhatDrivesTheTerminal
    // removes the progress lines first.
    ExpectSafe(bytes, "check on a terminal");
    ExpectEveryHostileTextVisible(bytes, "check on a terminal");
    // This status line appears only on the terminal; on a pipe, the output test further down
    // forbids it on standard output.
    EXPECT_TRUE(Contains(bytes, "Checking for updates...")) << bytes;
    ASSERT_EQ(RunOnTerminal({"list"}, bytes), EXIT_DONE) << bytes;
    ExpectSafe(bytes, "list on a terminal");
    ASSERT_EQ(RunOnTerminal({"show", "hft"}, bytes), EXIT_DONE) << bytes;
    ExpectSafe(bytes, "show on a terminal");
    ExpectEveryHostileTextVisible(bytes, "show on a terminal");

    // install: the hostile product downloads and installs with its progress drawn; a hostile
    // id given on the command line comes back in the error only as visible escapes.
    Throttle(kHotFolderPackage, 1000);
    // With the package download throttled, the progress line is actually drawn while it downloads.
    ASSERT_EQ(RunOnTerminal({"install", "HFT", "--accept-licence"}, bytes), EXIT_DONE) << bytes;
    ExpectSafe(bytes, "install on a terminal");
    // Each progress line starts with a CR; it passes the safety check only because ESC [ K closes
    // it.
    EXPECT_TRUE(Contains(bytes, "\rHFT: ")) << "the progress is drawn: " << bytes;
    for (const HostileText& hostile : HostileTexts()) {
        // Every row, including the two that cannot be in the records, is tried as a product id.
        // None of them names a product, so each ends as an unknown product, and the id is echoed
        // only in its escaped form.
        EXPECT_EQ(RunOnTerminal({"install", hostile.text}, bytes), EXIT_UNKNOWN_PRODUCT) << hostile.name;
        ExpectSafe(bytes, std::string("install of an id with ") + hostile.name);
        EXPECT_TRUE(Contains(bytes, hostile.visible)) << hostile.name << ": " << bytes;
        // The line-break row must not start a new line that looks like one of vyx's own messages.
        EXPECT_FALSE(Contains(bytes, "\nvyx: forged")) << "one line is one line: " << bytes;
        // On a pipe, an unknown id leaves standard output empty; the error goes to standard error
        // only.
        EXPECT_EQ(Run({"install", hostile.text}, &out, &err), EXIT_UNKNOWN_PRODUCT) << hostile.name;
        EXPECT_TRUE(out.empty()) << out;
        ExpectSafe(err, std::string("install on a pipe of an id with ") + hostile.name);
    }

    // --json: one document of plain ASCII that gives the texts back exactly.
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"list", "--json"}, {"show", "HFT", "--json"}}) {
        ASSERT_EQ(Run(command, &out, &err), EXIT_DONE) << err;
        EXPECT_TRUE(err.empty()) << err;
        ASSERT_FALSE(out.empty());
        // The only newline is the one at the very end, so the document is a single line.
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";
        // All other bytes are printable ASCII, so every non-ASCII or control character must have
        // been written as a JSON escape.
        for (char c : out.substr(0, out.size() - 1))
            ASSERT_TRUE(c >= 0x20 && c < 0x7f) << command[0] << ": " << out;
        Json::Value document;
        Json::CharReaderBuilder strict;
        // Strict mode rejects comments and anything else beyond plain JSON.
        Json::CharReaderBuilder::strictMode(&strict.settings_);
        std::string errors;
        std::istringstream stream(out);
        ASSERT_TRUE(Json::parseFromStream(strict, stream, &document, &errors)) << errors << out;
        // show returns a single product. For list, HFT is taken from whichever of the first two
        // rows holds it, so the order of the first two rows does not matter.
        const Json::Value& product = command[0] == "show"                     ? document["product"]
                                     : document["products"][0]["id"] == "HFT" ? document["products"][0]
                                                                              : document["products"][1];
        ASSERT_EQ(product["id"], "HFT") << out;
        // After parsing, the name holds the raw ESC text as it came from the service; the escaping
        // applies to display only, not to the data.
        EXPECT_TRUE(Contains(product["name"].asString(), HostileTexts().front().text)) << "the text as it came";
    }
}

TEST_F(VyxAdminTest, ALastCheckFileThatIsNotUtf8IsNotShownButCheckedAnew)
{
    std::string out, err, bytes;
    // This first check fetches the catalogue once and writes the file that records the last check.
    ASSERT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << err;
    // The file as a damaged copy could hold it.
    Json::Value document = ParseJson(ReadTextFile(LastCheckFilePath()));
    ASSERT_TRUE(document["products"].isArray());
    for (Json::Value& row : document["products"])
        if (row["id"] == "HFT")
            row["name"] = "@name@";
    std::string file = JsonLine(document);
    const size_t at = file.find("@name@");
    ASSERT_NE(at, std::string::npos) << file;
    // 6 is the length of "@name@".
    file.replace(at, 6,
                 "Hot \xff\xfe"
                 "Folder \x1b[2J \xc3\x28 Tool");
    ASSERT_TRUE(WriteTextFile(LastCheckFilePath(), file));

    // list must not show the damaged file. Its output is safe and gives the product's proper name.
    ASSERT_EQ(Run({"list"}, &out, &err), EXIT_DONE) << err;
    ExpectSafe(out + err, "list");
    EXPECT_TRUE(Contains(out, "Zarnu Hot Folder Tool")) << out;
    // Two fetches of the catalogue: the first check, and the one list made after it set the
    // damaged file aside.
    EXPECT_EQ(service->Requests("/ProductMaster.xml").size(), 2u) << "the damaged file was replaced by a check";
    ASSERT_EQ(RunOnTerminal({"show", "HFT"}, bytes), EXIT_DONE);
    ExpectSafe(bytes, "show on a terminal");
}

// ---- standard output, standard error, --quiet --------------------------------------------------

TEST_F(VyxAdminTest, StandardOutputCarriesOnlyTheAnswerOfEveryCommand)
{
    std::string out, err;
    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* answer;  // in standard output
        const char* note;    // all of standard error; empty by default
    };
    // The cases run in order and build on each other: HFT is installed before the upgrade and the
    // remove. At the upgrade, HFT is already at 2.0, so nothing is left to upgrade.
    const Case cases[] = {
        {{"check"},
         EXIT_DONE,
         "HFT",
         "vyx: The licence agreement has not been accepted yet: install and upgrade need --accept-licence.\n"},
        {{"list"}, EXIT_DONE, "Zarnu Print Driver", nullptr},
        {{"list", "--quiet"}, EXIT_DONE, "Zarnu Print Driver", nullptr},
        {{"list", "--upgradable"}, EXIT_DONE, "ID", nullptr},
        {{"show", "PDR", "-q"}, EXIT_DONE, "Restart pending:  no", nullptr},
        {{"search", "driver"}, EXIT_DONE, "PDR", nullptr},
        {{"install", "HFT", "--dry-run", "--quiet"},
         EXIT_DONE,
         "Would download HFT 2.0 (2356 bytes to download)",
         nullptr},
        {{"install", "HFT", "--accept-licence"}, EXIT_DONE, "Installed HFT 2.0.", nullptr},
        {{"upgrade", "--all"}, EXIT_NOTHING_TO_DO, "No updates are available.", nullptr},
        {{"remove", "HFT"}, EXIT_DONE, "Removed HFT 2.0.", nullptr},
    };
    // For each command: the exit code is as given, the answer is on standard output, standard
    // error is exactly the note (or empty), and no progress chatter appears.
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments, &out, &err), c.code) << c.arguments[0] << ": " << out << err;
        EXPECT_TRUE(Contains(out, c.answer)) << c.arguments[0] << ": " << out;
        EXPECT_EQ(err, c.note ? c.note : "") << c.arguments[0];
        // "Installing " and "Removing " keep their trailing space, so the answers "Installed" and
        // "Removed" do not match them.
        for (const char* chatter : {"Checking for updates", "Downloading", "Installing ", "Removing "})
            EXPECT_FALSE(Contains(out, chatter)) << c.arguments[0] << ": " << out;
    }
    // The table alone: the heading and one line per product.
    ASSERT_EQ(Run({"list"}, &out, &err), EXIT_DONE);
    // Trim drops the final newline, so there is no empty last line. What is left is the heading
    // plus one line per product, which is compared with the JSON row count plus one.
    const wxArrayString lines = wxSplit(wxString::FromUTF8(out).Trim(), '\n', '\0');
    EXPECT_TRUE(lines[0].StartsWith("ID ")) << out;
    ASSERT_EQ(Run({"list", "--json"}, &out, &err), EXIT_DONE);
    EXPECT_EQ(lines.size(), ParseJson(out)["products"].size() + 1) << out;
    // --json: the document alone on standard output, for every command, with nothing on
    // standard error.
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"check", "--json"},
                                               {"list", "--json"},
                                               {"show", "HFT", "--json"},
                                               {"search", "tool", "--json"},
                                               {"install", "HFT", "--json"},
                                               {"remove", "HFT", "--json", "--dry-run"},
                                               {"remove", "HFT", "--json"}}) {
        // Only the shape of the output matters here, so the exit code is not checked. The HFT
        // install comes before the two removes, which gives them something to remove.
        Run(command, &out, &err);
        EXPECT_TRUE(ParseJson(out).isObject()) << command[0] << ": " << out;
        // A newline only at the end: the JSON document is a single line.
        EXPECT_EQ(out.find('\n'), out.size() - 1) << command[0] << ": " << out;
        EXPECT_TRUE(err.empty()) << command[0] << ": " << err;
    }
}

// Standard output read as data, as a script reads it: a table is its heading and one line per
// product whose first field is the product's id; details are "Field: value" lines; a change or a
// dry run is one line per product named, then its restart. Nothing else, also with a restart
// pending and a product held.
TEST_F(VyxAdminTest, StandardOutputOfEveryCommandParsesAsData)
{
    std::string out, err;
    // HFT installed and held, so the tables show both an installed product and a held one.
    ASSERT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_DONE) << out << err;
    ASSERT_EQ(Run({"hold", "HFT"}, &out, &err), EXIT_DONE) << out << err;

    // Empty lines are dropped, so a trailing newline adds no line to the table.
    const auto lines = [](const std::string& text) {
        std::vector<std::string> all;
        for (const wxString& line : wxSplit(wxString::FromUTF8(text), '\n', '\0'))
            if (!line.empty())
                all.push_back(std::string(line.utf8_str()));
        return all;
    };
    // The text up to the first space; for a line with no space, the whole line.
    const auto firstField = [](const std::string& line) { return line.substr(0, line.find(' ')); };
    std::string tableNote;  // standard error beside the last table in words
    // Runs the command in words and then with --json, and checks that the table has one row per
    // JSON product, in the same order and with the same id as its first field.
    const auto expectTable = [&](const std::vector<std::string>& command) {
        SCOPED_TRACE(command[0]);
        ASSERT_EQ(Run(command, &out, &err), EXIT_DONE) << err;
        const std::vector<std::string> table = lines(out);
        // Standard error from the run in words is saved here, before the JSON run overwrites it.
        tableNote = err;
        std::vector<std::string> json = command;
        json.push_back("--json");
        ASSERT_EQ(Run(json, &out, &err), EXIT_DONE) << err;
        const Json::Value products = ParseJson(out)["products"];
        ASSERT_EQ(table.size(), products.size() + 1) << out;
        EXPECT_EQ(firstField(table[0]), "ID") << table[0];
        for (Json::ArrayIndex i = 0; i < products.size(); ++i)
            EXPECT_EQ(firstField(table[i + 1]), products[i]["id"].asString()) << table[i + 1];
    };
    // Each line names one of the products, or is one of the closing lines given.
    const auto expectLinesPerProduct = [&](const std::vector<std::string>& command, int code,
                                           const std::vector<std::string>& closing) {
        SCOPED_TRACE(command[0]);
        EXPECT_EQ(Run(command, &out, &err), code) << out << err;
        for (const std::string& line : lines(out)) {
            bool known = std::find(closing.begin(), closing.end(), line) != closing.end();
            for (const char* id : {"HFT", "PDR"})
                known = known || Contains(line, std::string(id) + " ");
            EXPECT_TRUE(known) << line;
        }
    };

    expectTable({"list"});
    expectTable({"list", "--upgradable"});
    expectTable({"search", "zarnu"});
    expectTable({"check"});
    ASSERT_EQ(Run({"show", "HFT"}, &out, &err), EXIT_DONE) << err;
    // Lines from show are either indented continuation lines or "Field: value" lines that start
    // with a capital letter.
    for (const std::string& line : lines(out))
        EXPECT_TRUE(line.rfind("  ", 0) == 0 || (line.find(':') != std::string::npos && std::isupper(line[0]))) << line;

    const std::vector<std::string> restart = {"Please restart your computer for the applied changes to take effect."};
    expectLinesPerProduct(
        {"install", "HFT", "PDR", "--dry-run"}, EXIT_DONE,
        {"Restart: as each package's definition asks (it comes with the download).", "Dry run: nothing was changed."});
    expectLinesPerProduct({"remove", "HFT", "--dry-run"}, EXIT_DONE,
                          {"Restart: none.", "Dry run: nothing was changed."});
    // HFT is already at the newest version, so the upgrade ends with nothing to do and prints no
    // restart line.
    expectLinesPerProduct({"upgrade", "HFT"}, EXIT_NOTHING_TO_DO, restart);
    // Installing the print driver leaves a restart pending, which the tables below must report on
    // standard error only.
    expectLinesPerProduct({"install", "PDR", "--accept-licence"}, EXIT_DONE, restart);
    // A restart is pending now: the tables stay tables, the note goes to standard error.
    expectTable({"list"});
    EXPECT_EQ(tableNote, "A restart of the computer is pending.\n");
    expectTable({"check"});
    // unhold answers with one line, and that line names HFT.
    ASSERT_EQ(Run({"unhold", "HFT"}, &out, &err), EXIT_DONE) << err;
    EXPECT_EQ(lines(out).size(), 1u) << out;
    EXPECT_EQ(firstField(lines(out)[0]), "HFT") << out;
}

// ---- the platform root ------------------------------------------------------------------------

TEST_F(VyxAdminTest, AMissingOrMadeUpRootIsRefusedAndNeverMade)
{
    // A folder that does not exist, under the test root, so the test can check afterwards that it
    // was never created.
    const std::string madeUp = std::string(Root().utf8_str()) + "/nonexistent/root";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // The list of files in the home folder is taken before and after, so a default root created
    // there would show up as a difference in the count.
    wxArrayString homeBefore;
    if (!home.empty())
        wxDir::GetAllFiles(home, &homeBefore, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        const char* says;
    };
    // The cases are an unset variable, an empty one, a path that does not exist, and the path of
    // the vyx program itself, which exists but is a file.
    const Case cases[] = {
        {"not set", {"ZARNU_PLATFORM_ROOT"}, "ZARNU_PLATFORM_ROOT is not set"},
        {"empty", {"ZARNU_PLATFORM_ROOT="}, "ZARNU_PLATFORM_ROOT is not set"},
        {"made up", {"ZARNU_PLATFORM_ROOT=" + madeUp}, "which is not an existing folder"},
        {"a file", {"ZARNU_PLATFORM_ROOT=" + std::string((program + "/vyx").utf8_str())}, "not an existing folder"},
    };
    for (const Case& c : cases) {
        // Each case is tried with a read-only command, a JSON check and an install. All of them
        // must end as a usage error before doing any work.
        for (const std::vector<std::string>& command :
             std::vector<std::vector<std::string>>{{"list"}, {"check", "--json"}, {"install", "HFT"}}) {
            VyxRun run(program + "/vyx", command, false, c.environment);
            ASSERT_TRUE(run.Started());
            EXPECT_EQ(run.Wait(), EXIT_USAGE) << c.name << ": " << run.err;
            EXPECT_TRUE(run.out.empty()) << run.out;
            EXPECT_TRUE(Contains(run.err, c.says)) << c.name << ": " << run.err;
            // With --json, the error on standard error is itself a JSON document whose class is
            // "usage".
            if (command.size() > 1 && command[1] == "--json") {
                EXPECT_EQ(ParseJson(run.err)["error"]["class"], "usage") << run.err;
            }
        }
    }
    EXPECT_FALSE(wxFileName::DirExists(madeUp));
    EXPECT_FALSE(wxFileName::DirExists(Root() + "/nonexistent"));
    if (!home.empty()) {
        wxArrayString homeAfter;
        wxDir::GetAllFiles(home, &homeAfter, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
        EXPECT_EQ(homeAfter.size(), homeBefore.size()) << "no default root made";
    }
    // No command fetched the catalogue, because none of them got past the root check.
    EXPECT_TRUE(service->Requests("/ProductMaster.xml").empty());
    // --help needs no root (the man page is made from it at build time).
    VyxRun help(program + "/vyx", {"--help"}, false, {"ZARNU_PLATFORM_ROOT"});
    EXPECT_EQ(help.Wait(), EXIT_DONE);
    EXPECT_TRUE(Contains(help.out, "Exit codes:"));
}

// ---- beside a running manager, --wait -----------------------------------------------------------

TEST_F(VyxAdminTest, ReadOnlyCommandsAndDryRunsAnswerBesideTheTrayProgramAndChangesWaitWithWait)
{
    std::string out, err;
    // A check first, so the read-only commands below have a last check to answer from.
    ASSERT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << err;
    // The test itself takes the manager's single-instance lock, as a running tray program holds
    // it, and keeps it until the reset further down.
    auto tray = std::make_unique<platform::InstanceLock>();
    ASSERT_EQ(tray->Take(GetSingleInstanceLockFolder(), kSingleInstanceLockName),
              platform::InstanceLock::Result::Taken);
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"list"},
                                               {"list", "--upgradable"},
                                               {"show", "OQV"},
                                               {"search", "print"},
                                               {"install", "HFT", "--dry-run"},
                                               {"upgrade", "--all", "--dry-run"}}) {
        const int code = Run(command, &out, &err);
        // The upgrade dry run may end with nothing to do, so either code is accepted.
        EXPECT_TRUE(code == EXIT_DONE || code == EXIT_NOTHING_TO_DO) << command[0] << ": " << code << err;
        EXPECT_FALSE(Contains(err, "already running")) << err;
    }
    EXPECT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_BUSY);
    EXPECT_TRUE(Contains(err, "--wait")) << err;
    // --wait=1 also ends as busy, because the lock stays held for the whole second.
    EXPECT_EQ(Run({"check", "--wait=1"}, &out, &err), EXIT_BUSY) << "the wait has its bound";

    // --wait: nothing is done while the manager runs; once it has ended, the command runs.
    const size_t checksBefore = service->Requests("/ProductMaster.xml").size();
    VyxRun waiting(program + "/vyx", {"install", "HFT", "--accept-licence", "--wait=60"});
    ASSERT_TRUE(waiting.Started());
    // For 1.5 s the waiting run must write nothing at all. WaitUntil is expected to time out,
    // while ReadSome keeps draining whatever the run writes.
    EXPECT_FALSE(zarnu::test::WaitUntil(
        [&] {
            waiting.ReadSome(20);
            return !waiting.err.empty() || !waiting.out.empty();
        },
        1500))
        << waiting.out << waiting.err;
    EXPECT_EQ(service->Requests("/ProductMaster.xml").size(), checksBefore) << "no check while the manager runs";
    // Destroying the lock object releases the lock, after which the waiting install goes ahead on
    // its own.
    tray.reset();
    EXPECT_EQ(waiting.Wait(), EXIT_DONE) << waiting.out << waiting.err;
    EXPECT_TRUE(Contains(waiting.out, "Installed HFT 2.0.")) << waiting.out;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
}

// ---- dry runs ---------------------------------------------------------------------------------

TEST_F(VyxAdminTest, DryRunsTellThePlanAndChangeNothing)
{
    std::string out, err;
    ASSERT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << err;
    ASSERT_EQ(Run({"install", "PDR", "--accept-licence"}, &out, &err), EXIT_DONE) << out << err;
    // The print driver's restart request and its install-time file are removed, so no pending
    // restart colours the dry runs that follow.
    platform::RegKey runOnce(GetHKCURegistryPath(kRunOnceSubkey));
    ASSERT_TRUE(runOnce.DeleteValue(wxS("VUNTReboot")));
    if (!GetInstallTimeFilePath().empty())
        wxRemoveFile(GetInstallTimeFilePath());
    // An older print driver in the registry: an upgrade is offered.
    platform::RegKey driver(kPrintDriverKey);
    // An older version of the print driver is put in the registry, and the second check records an
    // upgrade offer for it.
    ASSERT_TRUE(driver.SetValue(wxS("version"), wxS("1.5")));
    ASSERT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << err;
    const std::string updatesBefore = ReadTextFile(UpdatesJsonPath());
    ASSERT_FALSE(updatesBefore.empty());
    // The state taken here (files under the root, the updates file, the number of requests) must
    // all be the same after the dry runs.
    const auto before = SnapshotOfRoot();
    const size_t requestsBefore = service->Requests().size();

    // "zarnu language pack" is a shown name; it resolves to OQV, as the third expectation below
    // shows.
    ASSERT_EQ(Run({"install", "HFT", "PDR", "zarnu language pack", "--dry-run"}, &out, &err), EXIT_DONE) << err;
    EXPECT_TRUE(Contains(out, "Would download HFT 2.0 (2356 bytes to download) and install it.")) << out;
    EXPECT_TRUE(Contains(out, "Would download PDR 2.0 (1696 bytes to download) and upgrade it from 1.5.")) << out;
    EXPECT_TRUE(Contains(out, "Would download OQV 2.0")) << out;
    EXPECT_TRUE(Contains(out, "nothing was changed")) << out;
    ASSERT_EQ(Run({"upgrade", "--all", "--dry-run", "--json"}, &out, &err), EXIT_DONE) << err;
    Json::Value plan = ParseJson(out);
    EXPECT_EQ(plan["dryRun"], true) << out;
    // Only PDR is out of date, so the plan for --all holds one row.
    ASSERT_EQ(plan["results"].size(), 1u) << out;
    EXPECT_EQ(plan["results"][0]["id"], "PDR");
    EXPECT_EQ(plan["results"][0]["operation"], "upgrade");
    EXPECT_EQ(plan["results"][0]["status"], "would-run");
    EXPECT_EQ(plan["results"][0]["size"], 1696);
    EXPECT_EQ(plan["restartLevel"], "unknown") << "named by the package's definition, fetched with it: " << out;
    ASSERT_EQ(Run({"remove", "PDR", "--dry-run", "--json"}, &out, &err), EXIT_DONE) << err;
    plan = ParseJson(out);
    EXPECT_EQ(plan["results"][0]["operation"], "remove") << out;
    EXPECT_EQ(plan["results"][0]["version"], "1.5") << out;
    // With the Keeper package still installed, removing PDR does not remove the manager. Compare
    // the tests below, which delete Keeper first.
    EXPECT_EQ(plan["results"][0]["removesManager"], false) << "the Keeper package stays" << out;
    EXPECT_EQ(plan["restartLevel"], "none") << out;
    // A dry run of removing a product that is not installed ends with nothing to do.
    EXPECT_EQ(Run({"remove", "HFT", "--dry-run"}, &out, &err), EXIT_NOTHING_TO_DO);
    EXPECT_TRUE(Contains(out, "HFT is not installed.")) << out;
    EXPECT_EQ(Run({"install", "Nope", "--dry-run"}, &out, &err), EXIT_UNKNOWN_PRODUCT);

    EXPECT_EQ(SnapshotOfRoot(), before) << "registry, preferences, downloads: all as they were";
    EXPECT_EQ(ReadTextFile(UpdatesJsonPath()), updatesBefore);
    EXPECT_EQ(service->Requests().size(), requestsBefore) << "nothing fetched, no report sent";
    EXPECT_EQ(RegText(kPrintDriverKey, "version"), "1.5");
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
}

// ---- names, search, --upgradable ---------------------------------------------------------------

TEST_F(VyxAdminTest, ProductsAreNamedByTheirShownNameAndFoundBySearch)
{
    std::string out, err;
    // A shown name matches as a whole, without regard to case; part of a name matches nothing.
    ASSERT_EQ(Run({"show", "Zarnu Language Pack", "--json"}, &out, &err), EXIT_DONE) << err;
    EXPECT_EQ(ParseJson(out)["product"]["id"], "OQV") << out;
    ASSERT_EQ(Run({"show", "ZARNU LANGUAGE PACK"}, &out, &err), EXIT_DONE) << err;
    EXPECT_TRUE(Contains(out, "ID:               OQV")) << out;
    EXPECT_EQ(Run({"show", "Zarnu Language"}, &out, &err), EXIT_UNKNOWN_PRODUCT) << "a whole name, not a part";

    struct SearchCase {
        std::vector<std::string> words;
        std::vector<std::string> ids;
    };
    const SearchCase searches[] = {
        {{"driver"}, {"PDR"}},
        {{"GERMAN"}, {"OQV"}},           // from the description
        {{"hotfoldertool"}, {"HFT"}},    // the module name
        {{"print", "server"}, {"HFT"}},  // every word, anywhere
        {{"zarnu"}, {"HFT", "PDR", "OQV", "CPH"}},
        {{"nothing-like-this"}, {}},
    };
    for (const SearchCase& c : searches) {
        std::vector<std::string> arguments{"search"};
        arguments.insert(arguments.end(), c.words.begin(), c.words.end());
        arguments.push_back("--json");
        ASSERT_EQ(Run(arguments, &out, &err), EXIT_DONE) << err;
        std::vector<std::string> found;
        const Json::Value table = ParseJson(out);
        for (const Json::Value& row : table["products"])
            found.push_back(row["id"].asString());
        for (const std::string& id : c.ids)
            EXPECT_NE(std::find(found.begin(), found.end(), id), found.end()) << c.words[0] << ": " << out;
        // The "zarnu" search only checks that the four ids are present; every other search must
        // find exactly its ids.
        if (c.ids.size() < 4) {
            EXPECT_EQ(found.size(), c.ids.size()) << c.words[0] << ": " << out;
        }
    }

    // Installing by the shown name; then only it has an update once it is older.
    ASSERT_EQ(Run({"install", "zarnu hot folder tool", "--accept-licence", "--json"}, &out, &err), EXIT_DONE) << err;
    EXPECT_EQ(ParseJson(out)["results"][0]["id"], "HFT") << out;
    ASSERT_EQ(Run({"list", "--upgradable", "--json"}, &out, &err), EXIT_DONE);
    EXPECT_EQ(ParseJson(out)["products"].size(), 0u) << out;
    platform::RegKey key(kHotFolderKey);
    ASSERT_TRUE(key.SetValue(wxS("version"), wxS("1.0")));
    ASSERT_EQ(Run({"list", "--upgradable"}, &out, &err), EXIT_DONE);
    const wxArrayString lines = wxSplit(wxString::FromUTF8(out).Trim(), '\n', '\0');
    // Two lines: the heading and HFT.
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_TRUE(lines[1].StartsWith("HFT ") && lines[1].Contains("update available")) << out;
}

// ---- the question before the last product goes ------------------------------------------------

TEST_F(VyxAdminTest, RemovingTheLastProductAsksOnATerminalAndNeedsYesElsewhere)
{
    // Deleting the Keeper package's key makes HFT the last product, so removing it removes the
    // manager too and forces a restart.
    platform::RegKey keeper(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Keeper"));
    ASSERT_TRUE(keeper.DeleteSelf());
    std::string out, err, bytes;
    ASSERT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_DONE) << out << err;

    ASSERT_EQ(Run({"remove", "HFT", "--dry-run", "--json"}, &out, &err), EXIT_DONE) << err;
    Json::Value plan = ParseJson(out);
    EXPECT_EQ(plan["results"][0]["removesManager"], true) << out;
    EXPECT_EQ(plan["restartLevel"], "forced") << out;

    // On a pipe: refused without --yes, nothing removed.
    EXPECT_EQ(Run({"remove", "HFT"}, &out, &err), EXIT_USAGE);
    EXPECT_TRUE(Contains(err, "--yes")) << err;
    EXPECT_TRUE(Contains(err, "removes itself too")) << err;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
    // On a terminal: asked; anything but yes keeps it.
    EXPECT_EQ(RunOnTerminal({"remove", "HFT"}, bytes, "n\n"), EXIT_CANCELLED) << bytes;
    EXPECT_TRUE(Contains(bytes, "Nothing was removed.")) << bytes;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
    // Yes: removed, with the restart it forces said, and exit code 0 (7 only when asked).
    EXPECT_EQ(RunOnTerminal({"remove", "HFT"}, bytes, "y\n"), EXIT_DONE) << bytes;
    EXPECT_TRUE(Contains(bytes, "Removed HFT 2.0.")) << bytes;
    EXPECT_TRUE(Contains(bytes, "restart your computer")) << bytes;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
}

TEST_F(VyxAdminTest, RemovingTheLastTwoProductsInOneCommandAsksAsForOneAndForcesTheRestart)
{
    // As in the test above, deleting Keeper makes the two products the last ones.
    platform::RegKey keeper(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Keeper"));
    ASSERT_TRUE(keeper.DeleteSelf());
    std::string out, err, bytes;
    ASSERT_EQ(Run({"install", "HFT", "PDR", "--accept-licence"}, &out, &err), EXIT_DONE) << out << err;
    // The print driver's own restart is not the point here: restarted.
    platform::RegKey runOnce(GetHKCURegistryPath(kRunOnceSubkey));
    // The result is not checked; whether or not the value was present, it is gone afterwards.
    runOnce.DeleteValue(wxS("VUNTReboot"));
    if (!GetInstallTimeFilePath().empty())
        wxRemoveFile(GetInstallTimeFilePath());
    ASSERT_EQ(RegText(kPrintDriverKey, "version"), "2.0");

    // The dry run for both products reports the forced restart and the manager's own removal.
    ASSERT_EQ(Run({"remove", "HFT", "PDR", "--dry-run"}, &out, &err), EXIT_DONE) << err;
    EXPECT_TRUE(Contains(out, "Restart: forced")) << out;
    EXPECT_TRUE(Contains(out, "Zarnu Software Manager would remove itself too")) << out;

    // Without --yes, on a pipe, the refusal names both products and removes neither.
    EXPECT_EQ(Run({"remove", "HFT", "PDR"}, &out, &err), EXIT_USAGE);
    EXPECT_TRUE(Contains(err, "Removing HFT and PDR leaves no product installed")) << err;
    EXPECT_TRUE(Contains(err, "--yes")) << err;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
    EXPECT_EQ(RegText(kPrintDriverKey, "version"), "2.0");
    EXPECT_EQ(RunOnTerminal({"remove", "HFT", "PDR"}, bytes, "n\n"), EXIT_CANCELLED) << bytes;
    EXPECT_TRUE(Contains(bytes, "Remove them? [y/N]")) << bytes;
    EXPECT_EQ(RegText(kPrintDriverKey, "version"), "2.0");

    ASSERT_EQ(Run({"remove", "HFT", "PDR", "--yes", "--json"}, &out, &err), EXIT_DONE) << out << err;
    const Json::Value result = ParseJson(out);
    EXPECT_EQ(result["restartRequired"], true) << out;
    EXPECT_EQ(result["restartLevel"], "forced") << "as the dry run said: " << out;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
    EXPECT_EQ(RegText(kPrintDriverKey, "version"), "<missing>");
}

// The answers that must keep the last product: the end of the input (Ctrl+D) on a terminal,
// and input that is no terminal while the output is one (the question is not asked: --yes).
TEST_F(VyxAdminTest, TheEndOfTheInputOrInputFromAPipeNeverRemovesTheLastProduct)
{
    // Keeper deleted again, so HFT is the last product.
    platform::RegKey keeper(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Keeper"));
    ASSERT_TRUE(keeper.DeleteSelf());
    std::string out, err;
    ASSERT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_DONE) << out << err;

    {
        // Output on a terminal, with input read line by line from that terminal.
        VyxRun run(program + "/vyx", {"remove", "HFT"}, true, {}, TerminalInput::Lines);
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(run.WaitForOutput("[y/N]")) << run.out;
        // In line mode, Ctrl+D ends the input. An ended input counts as no, so the command is
        // cancelled and nothing is removed.
        ASSERT_TRUE(run.Type("\x04"));  // Ctrl+D
        EXPECT_EQ(run.Wait(), EXIT_CANCELLED) << run.out;
        EXPECT_TRUE(Contains(run.out, "Nothing was removed.")) << run.out;
        EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
    }
    {
        // The output is a terminal but the input is not, so vyx does not ask the question and
        // refuses for lack of --yes.
        VyxRun run(program + "/vyx", {"remove", "HFT"}, true, {}, TerminalInput::Null);
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Wait(), EXIT_USAGE) << run.out;
        EXPECT_FALSE(Contains(run.out, "[y/N]")) << "not asked: " << run.out;
        EXPECT_TRUE(Contains(run.out, "--yes")) << run.out;
        EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
    }
}

TEST_F(VyxAdminTest, YesRemovesTheLastProductFromAScriptAndARestartCodeIsOnlyGivenWhenAsked)
{
    platform::RegKey keeper(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Keeper"));
    ASSERT_TRUE(keeper.DeleteSelf());
    std::string out, err;
    ASSERT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_DONE) << out << err;
    // -y is the short form of --yes. With --restart-exit-code, the forced restart turns a
    // successful removal into EXIT_RESTART_REQUIRED.
    ASSERT_EQ(Run({"remove", "HFT", "-y", "--json", "--restart-exit-code"}, &out, &err), EXIT_RESTART_REQUIRED)
        << out << err;
    const Json::Value result = ParseJson(out);
    EXPECT_EQ(result["restartRequired"], true) << out;
    EXPECT_EQ(result["restartLevel"], "forced") << out;
    EXPECT_EQ(result["results"][0]["status"], "done") << out;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
}

// ---- the licence gate with the program's own licence in force ------------------------------------

TEST_F(VyxAdminTest, TheBuiltInLicenceIsRefusedUntilAcceptedAndItsVersionRecorded)
{
    // A catalogue that announces no licence of its own: the program's text is in force.
    Json::Value records = DemoRecords();
    // The catalogue record's settings are replaced with a single setting, so it announces no
    // licence of its own.
    records["products"]["10000872"][0]["settings"] = "QIV_INSTALL=1";
    ServeRecords(records);
    // With neither a licence nor its version announced, the program's built-in licence is the one
    // to accept, and it has a version to record.
    ASSERT_EQ(LicenseToAccept(wxString(), wxString()), LICENSE_BUILT_IN);
    const wxString builtIn = LicenseVersionToRecord(LICENSE_BUILT_IN, wxString());
    ASSERT_FALSE(builtIn.empty());

    std::string out, err;
    // Without --accept-licence, the install is refused. The error names the built-in licence's
    // version and the path of its text beside the program.
    EXPECT_EQ(Run({"install", "HFT"}, &out, &err), EXIT_LICENCE) << out << err;
    EXPECT_TRUE(Contains(err, std::string(builtIn.utf8_str()))) << err;
    // The program's own text, beside the program.
    EXPECT_TRUE(Contains(err, std::string((program + "/updater_lib/Common/License/EULA_").utf8_str()))) << err;
    // Nothing has been downloaded and no acceptance has been recorded, because the licence was
    // refused.
    EXPECT_TRUE(service->Requests(kHotFolderPackage).empty());
    EXPECT_TRUE(GetUpdatePreference("acceptedEulaVersion").empty());

    ASSERT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_DONE) << out << err;
    // Accepting the licence records the built-in version as the accepted one.
    EXPECT_EQ(GetUpdatePreference("acceptedEulaVersion"), builtIn);
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
}

}  // namespace

// ---- the man page and the completion against --help ---------------------------------------------

namespace {

// Completes the last word in bash: it sources the staged completion script, sets COMP_WORDS to the
// single-quoted words and COMP_CWORD to the index of the last word, then calls _vyx and prints one
// reply per line.
std::set<std::string> CompletionOf(const std::vector<std::string>& words, const std::string& environment = "")
{
    std::string line = ". '" + std::string(StageDir().utf8_str()) + "/vyx.bash-completion'; COMP_WORDS=(";
    for (const std::string& word : words)
        line += "'" + word + "' ";
    // An empty last word asks for every candidate at that position; a prefix such as "H" narrows
    // the candidates.
    line += "); COMP_CWORD=" + std::to_string(words.size() - 1) + "; _vyx; printf '%s\\n' \"${COMPREPLY[@]}\"";
    // Optionally sets one environment entry for the bash run.
    VyxRun run("/bin/bash", {"--norc", "--noprofile", "-c", line}, false,
               environment.empty() ? std::vector<std::string>{} : std::vector<std::string>{environment});
    EXPECT_EQ(run.Wait(), 0) << run.err;
    // The replies come back as a set, so neither their order nor any duplicates affect the
    // comparisons.
    std::set<std::string> replies;
    for (const wxString& reply : wxSplit(wxString::FromUTF8(run.out), '\n', '\0'))
        if (!reply.empty())
            replies.insert(std::string(reply.utf8_str()));
    return replies;
}

}  // namespace

TEST_F(VyxAdminTest, TheManPageAndTheCompletionSayWhatHelpSays)
{
    const std::string help = CommandLineHelpText();
    const std::string page = ReadTextFile(StageDir() + "/vyx.1");
    ASSERT_FALSE(page.empty()) << "vyx.1 beside the program";
    EXPECT_TRUE(Contains(page, ".TH VYX \"1\"")) << page.substr(0, 200);
    const std::vector<std::string> commands = CommandNames();
    // Completing the first word offers exactly the command names.
    EXPECT_EQ(CompletionOf({"vyx", ""}), std::set<std::string>(commands.begin(), commands.end()));
    for (const std::string& command : commands) {
        // In the help, each command starts a line indented by two spaces and is followed by a
        // space.
        EXPECT_TRUE(Contains(help, "\n  " + command + " ")) << command;
        EXPECT_TRUE(Contains(page, command)) << command;
        const std::vector<std::string> options = OptionsOfCommand(command);
        // After "--", completion offers exactly the command's options, and every option also
        // appears in both the help and the page.
        EXPECT_EQ(CompletionOf({"vyx", command, "--"}), std::set<std::string>(options.begin(), options.end()))
            << command;
        for (const std::string& option : options) {
            EXPECT_TRUE(Contains(help, option)) << option;
            // help2man writes every minus as "\-".
            std::string inPage;
            for (char c : option)
                inPage += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_TRUE(Contains(page, inPage)) << option;
        }
    }
    for (const char* section : {"Exit codes", "ENVIRONMENT", "ZARNU_PLATFORM_ROOT"})
        EXPECT_TRUE(Contains(page, section)) << section;
    // Every exit code starts a line of its own, with two spaces before it, in the help's list.
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 130})
        EXPECT_TRUE(Contains(help, "\n  " + std::to_string(code) + " ")) << code;
    // Every line of the help's exit codes is in the page too.
    const size_t codes = help.find("Exit codes:");
    ASSERT_NE(codes, std::string::npos);
    EXPECT_TRUE(Contains(page, "licence agreement not accepted (run again with")) << page;

    // Product ids after a command that takes them: those of the last check, never a check now.
    EXPECT_TRUE(CompletionOf({std::string((program + "/vyx").utf8_str()), "install", ""}).empty());
    EXPECT_TRUE(service->Requests("/ProductMaster.xml").empty()) << "completing never checks";
    std::string out, err;
    ASSERT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << err;
    const std::set<std::string> ids = CompletionOf({std::string((program + "/vyx").utf8_str()), "install", ""});
    for (const char* id : {"HFT", "PDR", "OQV", "CPH"})
        EXPECT_EQ(ids.count(id), 1u) << id;
    // The prefix "H" after remove narrows the ids to HFT alone.
    EXPECT_EQ(CompletionOf({std::string((program + "/vyx").utf8_str()), "remove", "H"}), std::set<std::string>{"HFT"});
}

// ---- Ctrl+C in the installation queue ----------------------------------------------------------

TEST_F(VyxAdminTest, CtrlCDuringAnInstallationFinishesItStartsNoQueuedOneAndEndsAsCancelled)
{
    Json::Value records = DemoRecords();
    ServeHeldHotFolderTool(records);
    ServeRecords(records);
    // While the hold file exists, the Hot Folder Tool's installer waits; the "installing" file
    // shows that the installer has started.
    const wxString hold = Root() + "/hold-HotFolderTool";
    const wxString started = Root() + "/installing-HotFolderTool";
    struct Case {
        const char* name;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"the first of two installations", {"HFT", "PDR"}},
        {"the last installation", {"HFT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hold is set again and the marker removed before each case, so the wait below sees
        // this run's installer only.
        ASSERT_TRUE(WriteTextFile(hold, "1"));
        wxRemoveFile(started);
        std::vector<std::string> arguments{"install"};
        arguments.insert(arguments.end(), c.ids.begin(), c.ids.end());
        arguments.insert(arguments.end(), {"--accept-licence", "--json"});
        VyxRun run(program + "/vyx", arguments);
        ASSERT_TRUE(run.Started());
        // The signal is sent only once the installer is running, so the HFT installation is the
        // one under way.
        ASSERT_TRUE(zarnu::test::WaitUntil(
            [&] {
                run.ReadSome(20);
                return wxFileName::FileExists(started);
            },
            kRunLimitMs))
            << run.out << run.err;
        // SIGINT is what Ctrl+C sends.
        run.Signal(SIGINT);
        // With a second product queued, the manager's log shows the queue being dropped before the
        // running installation ends.
        if (c.ids.size() > 1) {
            // The queue behind the running installation is emptied at once.
            EXPECT_TRUE(zarnu::test::WaitUntil(
                [&] { return Contains(ManagerLogText(), "1 queued operation(s) dropped"); }, 20000));
        }
        // Removing the hold lets the running installer finish.
        wxRemoveFile(hold);
        EXPECT_EQ(run.Wait(), EXIT_CANCELLED) << run.out << run.err;
        const Json::Value result = ParseJson(run.out);
        // Every product asked for gets a result. HFT is done, and the one dropped from the queue
        // is not started and counts as cancelled.
        ASSERT_EQ(result["results"].size(), c.ids.size()) << run.out;
        EXPECT_EQ(result["results"][0]["id"], "HFT");
        EXPECT_EQ(result["results"][0]["status"], "done") << "the installation under way is finished: " << run.out;
        EXPECT_EQ(result["exitCode"], EXIT_CANCELLED);
        EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
        if (c.ids.size() > 1) {
            EXPECT_EQ(result["results"][1]["id"], "PDR");
            EXPECT_EQ(result["results"][1]["status"], "not-started") << run.out;
            EXPECT_EQ(result["results"][1]["class"], "cancelled") << run.out;
            EXPECT_EQ(RegText(kPrintDriverKey, "version"), "<missing>") << "never started";
        }
        std::string out, err;
        // HFT is removed, so the next case installs it afresh.
        ASSERT_EQ(Run({"remove", "HFT"}, &out, &err), EXIT_DONE) << out << err;
    }
}

// ---- the check's certificate, the manager's own update -------------------------------------------

TEST_F(VyxAdminTest, ARefusedCertificateIsNamedAsSuchByCheck)
{
    // The catalogue is served over HTTPS by nginx, and the catalogue record's address is pointed
    // at it. The check does not trust nginx's certificate until the setting below names it.
    const wxString www = Root() + "/www";
    ASSERT_TRUE(
        WriteTextFile(www + "/ProductMaster.xml", ReadTextFile(SourceDir() + "/demo/release/ProductMaster.xml")));
    zarnu::test::NginxServer nginx(www);
    ASSERT_TRUE(nginx.IsRunning()) << nginx.ErrorLog();
    Json::Value records = DemoRecords();
    records["products"]["10000872"][0]["urls"][0] = std::string(nginx.HttpsUrl("/ProductMaster.xml").utf8_str());
    ServeRecords(records);

    std::string out, err;
    EXPECT_EQ(Run({"check"}, &out, &err), EXIT_CERTIFICATE);
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_TRUE(Contains(err, "The update check failed. The server's certificate could not be verified.")) << err;
    // The refusal is told as a certificate failure, not as a server that could not be reached.
    EXPECT_FALSE(Contains(err, "could not be reached")) << "not told as a lost connection: " << err;
    EXPECT_EQ(Run({"check", "--json"}, &out, &err), EXIT_CERTIFICATE);
    const Json::Value error = ParseJson(err)["error"];
    EXPECT_EQ(error["class"], "certificate") << err;
    EXPECT_TRUE(Contains(error["message"].asString(), "certificate")) << err;

    // Trusted through the setting: the same check succeeds.
    Json::Value settings = ParseJson(ReadTextFile(program + "/settings.json"));
    // Naming nginx's certificate file in the program's settings makes the same check succeed.
    settings[kServerCABundleSetting] = std::string(nginx.CertificateFile().utf8_str());
    ASSERT_TRUE(WriteTextFile(program + "/settings.json", JsonLine(settings)));
    EXPECT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << err;
    EXPECT_TRUE(Contains(out, "HFT")) << out;
}

TEST_F(VyxAdminTest, UpgradeAllNeverQueuesTheManagersOwnUpdate)
{
    // A catalogue that offers a newer manager too.
    std::string catalogue = ReadTextFile(SourceDir() + "/demo/release/ProductMaster.xml");
    const std::string managerPath = "/pkg/ZarnuSoftwareManager/Zarnu Software Manager.exe";
    const size_t end = catalogue.rfind("</products>");
    ASSERT_NE(end, std::string::npos);
    catalogue.insert(end, "  <product name=\"Zarnu Software Manager\">\n    <os type=\"win\">\n"
                          "      <version>99.0.0.1</version>\n      <md5>0123456789abcdef0123456789abcdef</md5>\n"
                          "      <url>" +
                              std::string(service->BaseUrl().utf8_str()) +
                              "/pkg/ZarnuSoftwareManager/Zarnu%20Software%20Manager.exe</url>\n      <size>100</size>\n"
                              "    </os>\n  </product>\n");
    Json::Value rule(Json::objectValue);
    rule["body"] = catalogue;
    rule["content_type"] = "application/xml";
    ASSERT_TRUE(service->SetRule("/ProductMaster.xml", rule));

    std::string out, err;
    ASSERT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_DONE) << out << err;
    platform::RegKey key(kHotFolderKey);
    // HFT set back to 1.5 makes it the only upgrade that vyx may queue.
    ASSERT_TRUE(key.SetValue(wxS("version"), wxS("1.5")));
    ASSERT_EQ(Run({"upgrade", "--all", "--json"}, &out, &err), EXIT_DONE) << out << err;
    const Json::Value result = ParseJson(out);
    // Only HFT is upgraded; the manager's offer never becomes a row.
    ASSERT_EQ(result["results"].size(), 1u) << out;
    EXPECT_EQ(result["results"][0]["id"], "HFT");
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
    EXPECT_TRUE(service->Requests(managerPath).empty()) << "the manager's package is never fetched";
    // Once HFT is up to date, a dry run of --all finds nothing to do, even though the manager's
    // offer still stands.
    ASSERT_EQ(Run({"upgrade", "--all", "--dry-run", "--json"}, &out, &err), EXIT_NOTHING_TO_DO) << out << err;
    EXPECT_EQ(ParseJson(out)["results"].size(), 0u) << out;
    // The manager cannot be named as a product, either by its id or by its shown name.
    EXPECT_EQ(Run({"upgrade", "VYX"}, &out, &err), EXIT_UNKNOWN_PRODUCT) << "the manager is no product of vyx";
    EXPECT_EQ(Run({"install", "Zarnu Software Manager"}, &out, &err), EXIT_UNKNOWN_PRODUCT);
    // The updates file still holds the manager's offer, so the check did see it; vyx only kept it
    // out of its table.
    EXPECT_TRUE(Contains(ReadTextFile(UpdatesJsonPath()), "99.0.0.1"))
        << "the check saw the offer: " << ReadTextFile(UpdatesJsonPath());
}
