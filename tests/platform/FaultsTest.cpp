// Faults injected into the platform stand-in: writers killed in the middle of their work,
// files changed behind the cache's back, a program killed while its children run.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <wx/dir.h>
#include <wx/filename.h>

#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Text.h"

using platform::RegKey;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;

namespace {

const wxString kPackages = "HKLM\\SOFTWARE\\JIV\\Package";
const char* const kPackageValues[] = {"version",     "short_name",  "installed_path",
                                      "installedBy", "launch_path", "uninstallstring"};

std::vector<std::pair<wxString, wxString>> PackageValues(int n)
{
    std::vector<std::pair<wxString, wxString>> values;
    for (const char* name : kPackageValues)
        values.emplace_back(name, wxString::Format("%s of package %d", name, n));
    return values;
}

size_t SubkeyCount(const wxString& key)
{
    size_t count = 0;
    RegKey(key).GetKeyInfo(&count, nullptr, nullptr, nullptr);
    return count;
}

std::vector<wxString> FilesStartingWith(const wxString& folder, const wxString& prefix)
{
    std::vector<wxString> found;
    wxDir dir(folder);
    wxString name;
    for (bool more = dir.IsOpened() && dir.GetFirst(&name, prefix + "*", wxDIR_FILES); more; more = dir.GetNext(&name))
        found.push_back(name);
    return found;
}

}  // namespace

// A writer killed at any moment leaves each package key with all its values or without
// them: never a version without the uninstall command.
TEST(RegistryFaults, KilledWriterLeavesNoHalfKey)
{
    ASSERT_TRUE(RegKey(kPackages).Create());
    int next = 0;
    for (int round = 0; round < 12; ++round) {
        const size_t before = SubkeyCount(kPackages);
        const pid_t writer = ::fork();
        if (writer == 0) {
            for (int n = next;; ++n)
                RegKey(kPackages + wxString::Format("\\Package%05d", n)).SetValues(PackageValues(n));
        }
        ASSERT_GT(writer, 0);
        // Killed while it writes: once it has got on a little, a few more each round.
        ASSERT_TRUE(zarnu::test::WaitUntil([&] { return SubkeyCount(kPackages) >= before + 1 + round % 4; }));
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
        next += 1000;
    }

    RegKey packages(kPackages);
    wxString name;
    long index = 0;
    size_t checked = 0;
    for (bool more = packages.GetFirstKey(name, index); more; more = packages.GetNextKey(name, index)) {
        RegKey key(packages, name);
        for (const char* value : kPackageValues)
            EXPECT_TRUE(key.HasValue(value)) << name << " lacks " << value;
        ++checked;
    }
    EXPECT_GE(checked, 12u);
    EXPECT_TRUE(platform::ReadJournal("registry_damaged").empty());
}

// Temporary files that killed writes leave beside a hive are removed by the next write,
// which holds the hive's lock; other files stay.
TEST(RegistryFaults, NextWriteRemovesTemporaryFilesOfKilledWrites)
{
    ASSERT_TRUE(RegKey("HKLM\\SOFTWARE\\Before").Create());
    const wxString hive = RegKey::HiveFilePath(RegKey::HKLM);
    const wxString folder = wxFileName(hive).GetPath();
    const std::string big(200000, 'x');
    for (const char* suffix : {".tmp.a1B2c3", ".tmp.ZZZZZZ"})
        ASSERT_TRUE(WriteTextFile(hive + suffix, big));
    ASSERT_TRUE(WriteTextFile(hive + ".tmp.notmine-longer", "kept"));
    ASSERT_TRUE(WriteTextFile(RegKey::HiveFilePath(RegKey::HKCU) + ".tmp.q1w2e3", "another hive's"));

    ASSERT_TRUE(RegKey("HKLM\\SOFTWARE\\After").SetValues({{"a", "1"}}));
    EXPECT_EQ(FilesStartingWith(folder, "HKLM.hive.tmp."), std::vector<wxString>{"HKLM.hive.tmp.notmine-longer"});
    EXPECT_EQ(FilesStartingWith(folder, "HKCU.hive.tmp.").size(), 1u);
    EXPECT_TRUE(RegKey("HKLM\\SOFTWARE\\Before").Exists());
    wxString value;
    EXPECT_TRUE(RegKey("HKLM\\SOFTWARE\\After").QueryValue("a", value) && value == "1");
}

TEST(RegistryFaults, SetValuesCreatesTheKeyAndKeepsOtherValues)
{
    RegKey key("HKLM\\SOFTWARE\\JIV\\Package\\Viewer");
    ASSERT_TRUE(key.SetValues({{"version", "1.0"}, {"extra", "kept"}}));
    ASSERT_TRUE(key.SetValues({{"VERSION", "2.0"}, {"uninstallstring", "u.exe"}}));
    wxString version, extra, uninstall;
    EXPECT_TRUE(key.QueryValue("version", version));
    EXPECT_EQ(version, "2.0");
    EXPECT_TRUE(key.QueryValue("extra", extra));
    EXPECT_EQ(extra, "kept");
    EXPECT_TRUE(key.QueryValue("uninstallstring", uninstall));
    EXPECT_EQ(uninstall, "u.exe");
    EXPECT_FALSE(RegKey("HKXX\\SOFTWARE\\Nope").SetValues({{"a", "b"}}));
}

// Another process that rewrites the hive file in place (same file, same size) is seen by
// the next read, even though the cache keeps the file it read open.
TEST(RegistryFaults, InPlaceRewriteOfTheSameSizeIsReadAgain)
{
    RegKey key("HKLM\\SOFTWARE\\Brennholt\\Viewer");
    ASSERT_TRUE(key.SetValues({{"version", "1111"}}));
    wxString value;
    ASSERT_TRUE(key.QueryValue("version", value));
    ASSERT_EQ(value, "1111");
    const wxString hive = RegKey::HiveFilePath(RegKey::HKLM);
    struct stat before {};
    ASSERT_EQ(::stat(hive.utf8_str(), &before), 0);

    // The file times have a coarse clock: wait (for the condition, not a fixed time) until
    // a write now gets another time stamp than the hive's.
    const wxString probe = Root() + "/probe";
    ASSERT_TRUE(zarnu::test::WaitUntil([&] {
        WriteTextFile(probe, "tick");
        struct stat st {};
        return ::stat(probe.utf8_str(), &st) == 0 &&
               (st.st_mtim.tv_sec != before.st_mtim.tv_sec || st.st_mtim.tv_nsec != before.st_mtim.tv_nsec);
    }));

    std::string bytes = ReadTextFile(hive);
    const size_t at = bytes.find("1111");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 4, "2222");
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int fd = ::open(hive.utf8_str(), O_WRONLY);  // no O_TRUNC, no rename: in place
        const bool ok = fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat after {};
    ASSERT_EQ(::stat(hive.utf8_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);

    ASSERT_TRUE(key.QueryValue("version", value));
    EXPECT_EQ(value, "2222");
}

// Children end with the program, however it ends: a program killed while its child runs
// takes the child along; a detached helper stays.
TEST(ProcessFaults, ChildrenEndWhenTheProgramIsKilled)
{
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    const pid_t program = ::fork();
    if (program == 0) {
        ::close(pids[0]);
        platform::ChildProcess child;
        int values[2] = {-1, -1};
        if (platform::StartProcess("sleep 60", child))
            values[0] = child.pid;
        values[1] = platform::StartDetachedProcess("sleep 61");
        if (::write(pids[1], values, sizeof values) != static_cast<ssize_t>(sizeof values))
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ASSERT_GT(program, 0);
    ::close(pids[1]);
    int values[2] = {-1, -1};
    ASSERT_EQ(::read(pids[0], values, sizeof values), static_cast<ssize_t>(sizeof values));
    ::close(pids[0]);
    ASSERT_GT(values[0], 0);
    ASSERT_GT(values[1], 0);
    EXPECT_TRUE(platform::IsProcessRunning(values[0]));

    ::kill(program, SIGKILL);
    int status = 0;
    ::waitpid(program, &status, 0);
    EXPECT_TRUE(zarnu::test::WaitUntil([&] { return !platform::IsProcessRunning(values[0]); }))
        << "the child outlived the program";
    EXPECT_TRUE(platform::IsProcessRunning(values[1])) << "the detached helper ended with the program";
    ::kill(values[1], SIGKILL);
}

// A child started from a thread that has ended since goes on: only the end of the whole
// program ends it.
TEST(ProcessFaults, ChildOfAnEndedThreadGoesOn)
{
    platform::ChildProcess child;
    std::thread([&] { ASSERT_TRUE(platform::StartProcess("sleep 30", child)); }).join();
    ASSERT_GT(child.pid, 0);
    int code = 0;
    EXPECT_EQ(platform::WaitForProcess(child.pid, 300, &code, child.output), platform::WaitResult::TimedOut);
    EXPECT_TRUE(platform::IsProcessRunning(child.pid));
    platform::SignalProcess(child.pid, SIGKILL);
    EXPECT_EQ(platform::WaitForProcess(child.pid, 5000, &code), platform::WaitResult::Exited);
    EXPECT_EQ(code, 128 + SIGKILL);
    platform::CloseOutput(child.output);
}
