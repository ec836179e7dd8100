// The command line: the table the application installs, what each combination of
// switches and options turns into (LaunchMode, the old manager version, the launch
// request), and the lines that the table refuses.
#include <gtest/gtest.h>

#include <wx/cmdline.h>

#include "AppFixture.h"
#include "LaunchRequest.h"
#include "platform/Process.h"

using namespace apptest;

namespace {

constexpr int kUntouchedKind = 7;
const wxString kUntouchedId = wxS("untouched");

class CommandLineTest : public AppFixture {
protected:
    // Parses the line through the application's table; the parser's result (0 parsed).
    int Parse(const wxString& line)
    {
        wxCmdLineParser parser;
        m_app->OnInitCmdLine(parser);
        parser.SetCmdLine(line);
        const int result = parser.Parse(false);
        if (result == 0) {
            EXPECT_TRUE(m_app->OnCmdLineParsed(parser));
        }
        return result;
    }
};

TEST_F(CommandLineTest, SwitchesAndOptionsGiveTheLaunchModeAndTheRequest)
{
    struct Case {
        const char* line;
        int mode;
        const char* oldVyx;
        const char* requestId;  // null: the request stays untouched
        int requestKind;
    };
    const Case cases[] = {
        {"", LAUNCH_NORMAL, "", nullptr, 0},
        {"-startup", LAUNCH_AT_LOGIN, "", nullptr, 0},
        {"--STARTUP", LAUNCH_AT_LOGIN, "", nullptr, 0},
        {"-ruz", LAUNCH_BY_RUZ, "", nullptr, 0},
        {"-ruz -startup", LAUNCH_BY_RUZ, "", nullptr, 0},
        {"-startup -ruz", LAUNCH_BY_RUZ, "", nullptr, 0},
        {"-ruz -silentcheck", LAUNCH_BY_RUZ_SILENT, "", nullptr, 0},
        {"--RUZ --SILENTCHECK -startup", LAUNCH_BY_RUZ_SILENT, "", nullptr, 0},
        {"-silentcheck", LAUNCH_NORMAL, "", nullptr, 0},
        {"-selfupdate", LAUNCH_AFTER_SELF_UPDATE, "", nullptr, 0},
        {"-selfupdate -oldvyx 3.9.1", LAUNCH_AFTER_SELF_UPDATE, "3.9.1", nullptr, 0},
        {"--SELFUPDATE --OLDVYX=3.5", LAUNCH_AFTER_SELF_UPDATE, "3.5", nullptr, 0},
        {"-oldvyx 3.9", LAUNCH_NORMAL, "", nullptr, 0},
        {"-startup -selfupdate -oldvyx 3.9", LAUNCH_AT_LOGIN, "", nullptr, 0},
        {"-lang de_DE", LAUNCH_NORMAL, "", nullptr, 0},
        {"-productid 123 -extensionid 77", LAUNCH_FOR_ID, "", "123", LaunchRequest::KIND_PRODUCT},
        {"-extensionid 77 -productid 123", LAUNCH_FOR_ID, "", "123", LaunchRequest::KIND_PRODUCT},
        {"-extensionid 77", LAUNCH_FOR_ID, "", "77", LaunchRequest::KIND_EXTENSION},
        {"-productid 10000872", LAUNCH_FOR_ID, "", "10000872", LaunchRequest::KIND_PRODUCT},
        {"-selfupdate -productid 5", LAUNCH_AFTER_SELF_UPDATE, "", nullptr, 0},
        {"-ruz -productid 5", LAUNCH_BY_RUZ, "", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // What an earlier parse left must not survive.
        m_app->m_launchMode = LAUNCH_FOR_ID;
        LaunchRequest::Set(kUntouchedId, kUntouchedKind);
        LaunchRequest::SetHandled(true);

        ASSERT_EQ(Parse(c.line), 0);
        EXPECT_EQ(m_app->GetLaunchMode(), c.mode);
        EXPECT_EQ(m_app->GetOldVyxVersion(), wxString(c.oldVyx));
        if (c.requestId) {
            EXPECT_EQ(LaunchRequest::GetId(), wxString(c.requestId));
            EXPECT_EQ(LaunchRequest::GetKind(), c.requestKind);
            EXPECT_FALSE(LaunchRequest::IsHandled());
        } else {
            EXPECT_EQ(LaunchRequest::GetId(), kUntouchedId);
            EXPECT_EQ(LaunchRequest::GetKind(), kUntouchedKind);
            EXPECT_TRUE(LaunchRequest::IsHandled());
        }
    }
}

TEST_F(CommandLineTest, OldVersionOfAnEarlierParseIsCleared)
{
    ASSERT_EQ(Parse("-selfupdate -oldvyx 3.2"), 0);
    EXPECT_EQ(m_app->GetOldVyxVersion(), "3.2");
    ASSERT_EQ(Parse("-startup"), 0);
    EXPECT_EQ(m_app->GetOldVyxVersion(), "");
}

TEST_F(CommandLineTest, LanguageFromTheClientIsOnlyLogged)
{
    ASSERT_EQ(Parse("-ruz -lang pt_BR"), 0);
    EXPECT_EQ(m_app->GetLaunchMode(), LAUNCH_BY_RUZ);
    EXPECT_TRUE(Contains(LogText(), "Got locale from RUZ:pt_BR"));
    // Without the client's switch the language is accepted and not mentioned.
    ASSERT_EQ(Parse("-lang de_DE"), 0);
    EXPECT_EQ(CountOf(LogText(), "Got locale from RUZ:"), 1u);
}

TEST_F(CommandLineTest, LinesTheTableDoesNotHoldAreRefused)
{
    // A help switch included: the table has none. "/" is no switch character.
    for (const char* line : {"-help", "-h", "--help", "-?", "-unknown", "-productid", "-selfupdate -oldvyx", "stray",
                             "-startup stray", "/startup", "-v"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(Parse(line), 0);
    }
}

// Arguments from outside (any text, split by the Windows rules) read as the start reads
// them; a list the table does not hold gives -1.
TEST_F(CommandLineTest, ArgumentListsReadAsTheStartReadsThem)
{
    const struct {
        const char* line;
        int mode;
        const char* oldVyx;
    } cases[] = {
        {"", LAUNCH_NORMAL, ""},
        {"-ruz -silentcheck", LAUNCH_BY_RUZ_SILENT, ""},
        {"-selfupdate -oldvyx \"3.9 beta\"", LAUNCH_AFTER_SELF_UPDATE, "3.9 beta"},
        {"-productid \"a\\\"b\"", LAUNCH_FOR_ID, ""},
        {"-help", -1, ""},
        {"-productid", -1, ""},
        {"stray", -1, ""},
        // "--" before a character no option name begins with: refused before the library's
        // parser, which read before the empty name (an assertion, and a read out of bounds).
        {"--=", -1, ""},
        {"--*", -1, ""},
        {"-startup --=x", -1, ""},
        {"--", LAUNCH_NORMAL, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<wxString> arguments = platform::SplitCommandLine(c.line);
        arguments.insert(arguments.begin(), "Zarnu Software Manager.exe");
        wxString oldVyx = "stale";
        EXPECT_EQ(UpdaterApp::LaunchModeForArguments(arguments, oldVyx), c.mode);
        EXPECT_EQ(oldVyx, wxString(c.oldVyx));
    }
    wxString oldVyx;
    EXPECT_EQ(UpdaterApp::LaunchModeForArguments({}, oldVyx), LAUNCH_NORMAL);
}

TEST_F(CommandLineTest, UsageTextNamesTheEntriesWithTheirDescriptions)
{
    wxCmdLineParser parser;
    m_app->OnInitCmdLine(parser);
    const wxString usage = parser.GetUsageString();
    for (const char* part :
         {"-startup", "--STARTUP", "Started during system startup.", "-ruz", "Invoked from RUZ.", "-silentcheck",
          "Check for updates silently.", "-selfupdate", "Invoked just after self update.", "-oldvyx",
          "Older VYX that invoked self update.", "-lang", "Locale to launch VYX in.", "-productid", "--Product ID",
          "Product ID to identify the application that invoked VYX.", "-extensionid", "--Extension ID",
          "Extension ID to install/update extension."}) {
        EXPECT_TRUE(usage.Contains(part)) << part << "\n" << usage;
    }
    // None of the library's own entries.
    EXPECT_FALSE(usage.Contains("--help"));
    EXPECT_FALSE(usage.Contains("--verbose"));
}

}  // namespace
