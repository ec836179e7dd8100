// The crash-handler stand-in: a crashing program that loaded it writes a dump and starts
// the sender with exactly three arguments, through exec and never a shell.
#include <gtest/gtest.h>

#include <csignal>
#include <dlfcn.h>
#include <sys/stat.h>

#include <wx/dir.h>
#include <wx/filename.h>

#include "ChildProcess.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "platform/Journal.h"

namespace {

using oxbrel::test::ChildProcess;
using zarnu::test::Root;

// Gives the UTF-8 bytes of a wxString as a std::string, the form the child's command line,
// environment and expected arguments are built in.
std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// Splits text at each newline. A trailing newline adds no empty last line, and empty text gives no
// lines. Example: "a\nb\n" gives "a" (end 1), then "b" (end 3); start is then 4, the size, so the
// loop stops with two lines. "a\n\nb" gives "a", "" and "b", so an empty argument still counts as
// a line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Before each test the fixture writes a recorder script that stands in for the sender, and copies
// the crasher to a path full of shell syntax.
class OxbrelHook : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_record = Root() + "/record.txt";
        m_recorder = Root() + "/recorder.sh";
        // The recorder writes one argument per line to a .tmp file and then renames it over
        // record.txt. record.txt therefore appears only when it is complete, and the tests wait
        // for it to exist before reading every line.
        ASSERT_TRUE(zarnu::test::WriteTextFile(
            m_recorder, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + Utf8(m_record) +
                            ".tmp'\nmv '" + Utf8(m_record) + ".tmp' '" + Utf8(m_record) + "'\n"));
        // The script needs the execute bits to be started by exec; its #! line makes /bin/sh its
        // interpreter.
        ASSERT_EQ(::chmod(m_recorder.utf8_str(), 0755), 0);
        // The crashing program's own path holds blanks, quotes and shell syntax.
        m_crasher = Root() + "/bin/oxbrel-crasher $(touch pwned) 'x'; `id`";
        ASSERT_TRUE(wxFileName::Mkdir(Root() + "/bin", 0755));
        // The sender gets this copy's path as its second argument, so the odd name must arrive
        // byte for byte.
        ASSERT_TRUE(wxCopyFile(OXBREL_CRASHER, m_crasher));
        ASSERT_EQ(::chmod(m_crasher.utf8_str(), 0755), 0);
        // Only the path is set here. The folder is not made, which is why the uninstall test
        // checks that it exists before listing it.
        m_dumps = Root() + "/dumps";
    }

    // Runs the crasher and returns how it ended (128 + signal for a signal).
    int Crash(const char* action, std::map<std::string, std::optional<std::string>> env)
    {
        // emplace keeps any OXBRELHOOK_DUMP_DIR the caller already put in env; otherwise dumps go
        // to m_dumps.
        env.emplace("OXBRELHOOK_DUMP_DIR", Utf8(m_dumps));
        // The crasher's arguments are the hook library to load and the action to take; its output
        // is kept in crasher.out.
        return oxbrel::test::RunChild({Utf8(m_crasher), OXBRELHOOK_LIBRARY, action}, env, 20000,
                                      Utf8(Root() + "/crasher.out"));
    }

    // m_record is the recorder's output, m_recorder the script, m_crasher the copied crasher and
    // m_dumps the dump folder given to the hook.
    wxString m_record, m_recorder, m_crasher, m_dumps;
};

TEST_F(OxbrelHook, CrashStartsTheSenderWithThreeArguments)
{
    // mode is the value of OXBRELHOOK_MODE (nullopt for none); expectedMode is the third argument
    // the sender must get.
    struct Case {
        const char* action;
        int signal;
        std::optional<std::string> mode;
        const char* expectedMode;
    };
    // segv without a mode shows normal_mode as the default; abort shows a given mode passed
    // through.
    const Case cases[] = {
        {"segv", SIGSEGV, std::nullopt, "normal_mode"},
        {"abort", SIGABRT, std::string("silent_mode"), "silent_mode"},
    };
    for (const Case& c : cases) {
        // Removing the earlier record makes the wait below see only this run's file.
        wxRemoveFile(m_record);
        // 128 + signal means the crasher still ended by that signal after the hook ran: 139 for
        // SIGSEGV (11) and 134 for SIGABRT (6).
        EXPECT_EQ(Crash(c.action, {{"OXBRELHOOK_SENDER", Utf8(m_recorder)}, {"OXBRELHOOK_MODE", c.mode}}),
                  128 + c.signal)
            << "the program still dies of its signal: " << c.action;
        // The sender runs apart from the crasher and may write after the crasher has ended, hence
        // the wait.
        ASSERT_TRUE(zarnu::test::WaitUntil([&] { return wxFileName::FileExists(m_record); }, 15000)) << c.action;

        const std::vector<std::string> args = Lines(zarnu::test::ReadTextFile(m_record));
        // Each argument is one line, so three lines mean three arguments.
        ASSERT_EQ(args.size(), 3u) << zarnu::test::ReadTextFile(m_record);
        EXPECT_EQ(wxFileName(wxString::FromUTF8(args[0])).GetPath(), m_dumps);
        EXPECT_TRUE(wxString::FromUTF8(args[0]).EndsWith(".dmp"));
        // The path passes through with its blanks, quotes and $(...) intact only if nothing split
        // or expanded it.
        EXPECT_EQ(args[1], Utf8(m_crasher));
        EXPECT_EQ(args[2], c.expectedMode);

        const std::string dump = zarnu::test::ReadTextFile(wxString::FromUTF8(args[0]));
        // rfind(prefix, 0) == 0 checks that the dump starts with the header line followed by the
        // signal number.
        EXPECT_EQ(dump.rfind("OXBREL-DUMP 1\nsignal: " + std::to_string(c.signal) + "\n", 0), 0u) << dump;
        struct stat st {};
        ASSERT_EQ(::stat(args[0].c_str(), &st), 0);
        // Only the permission bits are compared: owner read and write, nothing for group or
        // others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Had a shell run the crasher's path, its $(touch pwned) would have made a file named pwned,
    // so both likely folders are checked.
    EXPECT_FALSE(wxFileName::FileExists(Root() + "/pwned"));
    EXPECT_FALSE(wxFileName::FileExists(Root() + "/bin/pwned"));

    // Both runs write to the journal. The first two entries are the first run's install line and
    // then its crash line.
    const std::vector<std::string> journal = platform::ReadJournal("oxbrelhook");
    ASSERT_EQ(journal.size(), 4u);
    // The sender is the one from OXBRELHOOK_SENDER, and the mode is normal_mode because none was
    // set.
    EXPECT_EQ(journal[0].rfind("InstallOxbrel sender=" + Utf8(m_recorder) + " mode=normal_mode", 0), 0u) << journal[0];
    // signal=11 is the first case's SIGSEGV; the dump path starts with m_dumps and a slash.
    EXPECT_EQ(journal[1].rfind("crash signal=11 dump=" + Utf8(m_dumps) + "/", 0), 0u) << journal[1];
}

TEST_F(OxbrelHook, UninstallRestoresTheDefaultCrash)
{
    // The crasher uninstalls the hook before it crashes, so it dies as if no hook were present:
    // 139, no record and no dump.
    EXPECT_EQ(Crash("uninstall-then-segv", {{"OXBRELHOOK_SENDER", Utf8(m_recorder)}}), 128 + SIGSEGV);
    EXPECT_FALSE(wxFileName::FileExists(m_record));
    wxArrayString dumps;
    // No dump may mean no folder, so the folder is listed only if it exists.
    if (wxFileName::DirExists(m_dumps))
        wxDir::GetAllFiles(m_dumps, &dumps);
    EXPECT_TRUE(dumps.empty());
    const std::vector<std::string> journal = platform::ReadJournal("oxbrelhook");
    // Two entries: the install line, then exactly "UninstallOxbrel".
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1], "UninstallOxbrel");
}

TEST_F(OxbrelHook, FindsTheSenderInTheProgramTree)
{
    // The staged library lies in updater_lib/Win/oxbrelkit; the sender at the top of the tree.
    // In silent mode without consent the sender ends at once.
    EXPECT_EQ(Crash("segv", {{"OXBRELHOOK_SENDER", std::nullopt}, {"OXBRELHOOK_MODE", std::string("silent_mode")}}),
              128 + SIGSEGV);
    // Two entries: the install line, then the crash line naming the sender it started.
    const std::vector<std::string> journal = platform::ReadJournal("oxbrelhook");
    ASSERT_EQ(journal.size(), 2u);
    // The expected sender is the Oxbrel program at the top of StageDir; GetFullPath gives it in
    // the form the journal records.
    const std::string sender = Utf8(wxFileName(zarnu::test::StageDir() + "/Oxbrel").GetFullPath());
    EXPECT_EQ(journal[0], "InstallOxbrel sender=" + sender + " mode=silent_mode");
    // The crash line holds more than the sender, so the check only looks for it inside the line.
    EXPECT_NE(journal[1].find(" sender=" + sender), std::string::npos) << journal[1];
}

// Each variant must load and must lack exactly the named export while keeping the other one.
TEST(OxbrelHookVariants, EachLacksOneExport)
{
    const std::pair<const char*, const char*> variants[] = {{OXBRELHOOK_WITHOUT_INSTALL, "InstallOxbrel"},
                                                            {OXBRELHOOK_WITHOUT_UNINSTALL, "UninstallOxbrel"}};
    for (const auto& [path, missing] : variants) {
        EXPECT_TRUE(wxString(path).EndsWith("/oxbrelhook.dll"));
        // RTLD_NOW resolves every symbol at load, so an unresolved reference fails here and
        // dlerror says which. RTLD_LOCAL keeps the library's symbols out of later lookups.
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(library) << dlerror();
        EXPECT_FALSE(dlsym(library, missing)) << path;
        // The export this variant must still provide.
        const char* other = std::string(missing) == "InstallOxbrel" ? "UninstallOxbrel" : "InstallOxbrel";
        EXPECT_TRUE(dlsym(library, other)) << path;
        dlclose(library);
    }
}

}  // namespace
