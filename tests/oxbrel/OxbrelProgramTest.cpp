// The sender as a real program: its command line, the consent gate, the data files it
// writes and removes, its window and its language, run as child processes on the display.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>

#include <wx/dir.h>
#include <wx/filename.h>

#include "ChildProcess.h"
#include "OxbrelTestSupport.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "platform/Facts.h"
#include "platform/Root.h"

namespace {

using oxbrel::test::ChildProcess;
using zarnu::test::Root;

using Env = std::map<std::string, std::optional<std::string>>;

// The four data files the sender writes to its temporary folder and removes at exit; DataFilesIn
// counts them.
const char* const kDataFiles[] = {"ftpinfo", "applicationinfo", "xmlinfo", "config"};

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// The sender as staged at the top of the StageDir tree; each test starts it as a child process.
std::string StagedProgram()
{
    return Utf8(zarnu::test::StageDir() + "/Oxbrel");
}

// No temporary-folder variable: the data files go to the platform's temporary folder.
Env NoTempVariables()
{
    return {{"TMPDIR", std::nullopt}, {"TMP", std::nullopt}, {"TEMP", std::nullopt}};
}

// Where the data files are expected when none of TMPDIR, TMP and TEMP is set.
wxString SystemTemp()
{
    return platform::KnownFolderPath(platform::KnownFolder::Temp);
}

// Counts which of the four names exist in folder. Exists uses lstat, so a link counts even when it
// dangles; 0 means none is left.
size_t DataFilesIn(const wxString& folder)
{
    size_t count = 0;
    for (const char* name : kDataFiles)
        if (oxbrel::test::Exists(folder + "/" + name))
            ++count;
    return count;
}

// Consent is this flag file in the common application-data folder with enabled set to true. Silent
// mode writes nothing and ends with 255 until it exists.
void GiveConsent()
{
    const wxString flag =
        platform::KnownFolderPath(platform::KnownFolder::CommonAppData) + "/jivQORM/wxWidgets.conf.json";
    ASSERT_TRUE(zarnu::test::WriteTextFile(flag, "{\"enabled\":true}\n"));
}

// Each look at the windows runs xwininfo: a few a second are enough.
constexpr std::chrono::milliseconds kWindowListEvery(100);

// The names of the top-level windows on the display.
std::string WindowList()
{
    // The old listing is removed first, so a failed xwininfo run gives empty text rather than the
    // previous windows.
    const wxString out = Root() + "/xwininfo.txt";
    wxRemoveFile(out);
    oxbrel::test::RunChild({"/usr/bin/xwininfo", "-root", "-tree"}, {}, 10000, Utf8(out));
    return zarnu::test::ReadTextFile(out);
}

bool WindowShown(const std::string& title)
{
    // xwininfo prints window names in double quotes. Quoting the title on both sides keeps a
    // longer name that merely contains it from matching.
    return zarnu::test::WaitUntil([&] { return WindowList().find("\"" + title + "\"") != std::string::npos; }, 20000,
                                  kWindowListEvery);
}

TEST(OxbrelProgram, AnythingButThreeArgumentsEndsAtOnce)
{
    // Zero, two and four arguments, plus four where the last is "--": any count but three is
    // refused.
    const std::vector<std::vector<std::string>> commandLines = {
        {StagedProgram()},
        {StagedProgram(), "/d/a.dmp", "/p/app"},
        {StagedProgram(), "/d/a.dmp", "/p/app", "silent_mode", "extra"},
        {StagedProgram(), "/d/a.dmp", "/p/app", "normal_mode", "--"},
    };
    for (const auto& commandLine : commandLines) {
        // 255 is how the sender ends when it refuses; the message counts the arguments without the
        // program itself.
        EXPECT_EQ(oxbrel::test::RunChild(commandLine, NoTempVariables()), 255)
            << commandLine.size() - 1 << " arguments";
        EXPECT_EQ(DataFilesIn(SystemTemp()), 0u);
    }
}

TEST(OxbrelProgram, SilentModeNeedsConsent)
{
    const std::vector<std::string> commandLine = {StagedProgram(), Utf8(Root() + "/a.dmp"), "/p/Tessaline.exe",
                                                  "silent_mode"};
    // Without consent: 255, and the temporary folder holds none of the data files.
    EXPECT_EQ(oxbrel::test::RunChild(commandLine, NoTempVariables()), 255);
    EXPECT_EQ(DataFilesIn(SystemTemp()), 0u) << "nothing is written without consent";

    GiveConsent();
    // With consent the same command ends with 0. The files it wrote during the run are gone by
    // then, and no window stayed open.
    EXPECT_EQ(oxbrel::test::RunChild(commandLine, NoTempVariables()), 0);
    EXPECT_EQ(DataFilesIn(SystemTemp()), 0u) << "the data files are gone after the end";
    EXPECT_EQ(WindowList().find("Problem Report"), std::string::npos) << "silent mode shows no window";
}

TEST(OxbrelProgram, AnyOtherModeShowsTheWindow)
{
    // dataFolder is where the data files must appear for that environment.
    struct Case {
        const char* mode;
        Env env;
        wxString dataFolder;
    };
    const wxString drive = platform::DriveFolder('c');
    const Case cases[] = {
        {"SILENT_MODE",
         {{"TMPDIR", std::nullopt}, {"TMP", std::string("C:\\Users\\u\\AppData\\Local\\Temp")}, {"TEMP", std::nullopt}},
         drive + "/Users/u/AppData/Local"},
        {"silent_mode ", NoTempVariables(), SystemTemp()},
    };
    GiveConsent();
    for (const Case& c : cases) {
        // wxPATH_MKDIR_FULL makes the missing parents, and an existing folder is no failure.
        ASSERT_TRUE(wxFileName::Mkdir(c.dataFolder, 0755, wxPATH_MKDIR_FULL));
        ChildProcess sender({StagedProgram(), Utf8(Root() + "/a.dmp"), "C:\\Program Files\\RUZ\\Tessaline.exe", c.mode},
                            c.env, Utf8(Root() + "/sender.out"));
        ASSERT_TRUE(sender.Start());
        // The expected title is the program's name without its folder and .exe, followed by
        // Problem Report.
        EXPECT_TRUE(WindowShown("Tessaline Problem Report")) << "[" << c.mode << "]\n" << WindowList();
        for (const char* name : kDataFiles)
            EXPECT_EQ(oxbrel::test::FileMode(c.dataFolder + "/" + name), 0600) << name;

        sender.Signal(SIGTERM);  // the end of the session closes the window
        ASSERT_TRUE(sender.Wait(20000));
        // Exited and exit code 0 show the sender handled SIGTERM and ended normally instead of
        // being killed by it.
        EXPECT_TRUE(sender.Exited());
        EXPECT_EQ(sender.ExitCode(), 0);
        // All four data files are removed at exit.
        EXPECT_EQ(DataFilesIn(c.dataFolder), 0u) << "deleted at exit";
    }
}

TEST(OxbrelProgram, SystemLanguageChoosesTheCatalogue)
{
    // The system_language fact is set to de_DE, so the window title must come from the German
    // catalogue.
    ASSERT_TRUE(platform::SetFact("system_language", "de_DE"));
    ChildProcess sender({StagedProgram(), Utf8(Root() + "/a.dmp"), "/opt/Zarnu Software Manager", "normal_mode"},
                        NoTempVariables(), Utf8(Root() + "/sender.out"));
    ASSERT_TRUE(sender.Start());
    EXPECT_TRUE(WindowShown("Problembericht zu Zarnu Software Manager")) << WindowList();
    sender.Signal(SIGTERM);
    EXPECT_TRUE(sender.Wait(20000));
}

TEST(OxbrelProgram, TestBuildReadsDataFilesPlacedForItUnderTheKeySetting)
{
    // A copy of the build without built-in documents, with a settings file of its own.
    const wxString folder = Root() + "/program";
    ASSERT_TRUE(wxFileName::Mkdir(folder, 0755));
    const wxString program = folder + "/Oxbrel";
    // This build has no built-in documents, so the window title can only come from the
    // applicationinfo placed below.
    ASSERT_TRUE(wxCopyFile(OXBREL_NODATA_PROGRAM, program));
    ASSERT_EQ(::chmod(program.utf8_str(), 0755), 0);
    const std::string key = "{0123ABCD-4567-89EF-0123-456789ABCDEF}";
    // The document is enciphered under this key. The sender can read it only by taking rc4Key from
    // the settings file beside the program.
    ASSERT_TRUE(zarnu::test::WriteTextFile(folder + "/Oxbrel.settings.json", "{\"rc4Key\": \"" + key + "\"}"));

    const wxString data = Root() + "/data";
    oxbrel::test::WriteDocument(data + "/applicationinfo",
                                R"([{"appname": "mytool", "title": "My \u00dcber Tool", "relaunch": "yes"}])", key);
    // TMPDIR is data/Temp while the document lies in data itself; the later checks expect the data
    // files there.
    ChildProcess sender({Utf8(program), Utf8(Root() + "/a.dmp"), "/usr/bin/MyTool", "normal_mode"},
                        {{"TMPDIR", Utf8(data + "/Temp")}}, Utf8(Root() + "/sender.out"));
    ASSERT_TRUE(sender.Start());
    // xwininfo prints the title in the display's own encoding: look for its ASCII part.
    EXPECT_TRUE(zarnu::test::WaitUntil(
        [] { return WindowList().find("ber Tool Problem Report\"") != std::string::npos; }, 20000, kWindowListEvery))
        << WindowList();
    EXPECT_TRUE(oxbrel::test::Exists(data + "/applicationinfo")) << "a missing resource leaves the file alone";
    sender.Signal(SIGTERM);
    ASSERT_TRUE(sender.Wait(20000));
    // All four, including the applicationinfo placed by the test, are gone after exit.
    EXPECT_EQ(DataFilesIn(data), 0u);
}

}  // namespace
