// The program's fixed folders: where they are, which are created, what is cached, and
// the self-extractor's folder seen from a real parent process.
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramFolders.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WEJUtilityFunctions.h"
#include "platform/Root.h"

namespace fs = std::filesystem;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;

namespace {

// Converts a wxString to a filesystem path through its UTF-8 bytes, so the helpers' answers can be
// checked on disk.
fs::path Native(const wxString& path)
{
    return fs::path(std::string(path.utf8_str()));
}

// The roaming application-data folder as the platform layer reports it; the tests expect it to lie
// below Root.
wxString Roaming()
{
    return platform::KnownFolderPath(platform::KnownFolder::RoamingAppData);
}

// Wraps a path in single quotes for the shell; the paths used here contain spaces but no quotes.
std::string Quote(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// Runs a command through the shell and returns its standard output.
std::string Capture(const std::string& command)
{
    // Returns an empty string if popen fails; otherwise it reads until end of file, then waits for
    // the command through pclose.
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

// Creates the target folder, copies the file over any existing one, and makes it executable by its
// owner so the shell can run it.
void CopyExecutable(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

}  // namespace

// The helper must match the folder of /proc/self/exe, with a trailing slash in one form and none
// in the other, and must return the same cached object on every call.
TEST(ProgramFolders, ExecutableFolderIsTheRealExecutablesFolder)
{
    char buffer[PATH_MAX + 1] = {};
    // readlink does not add a terminating zero, so the buffer is zeroed and one byte longer than
    // the limit passed.
    ASSERT_GT(::readlink("/proc/self/exe", buffer, PATH_MAX), 0);
    const std::string folder = fs::path(buffer).parent_path().string();
    EXPECT_EQ(std::string(GetExecutableFolder().utf8_str()), folder + "/");
    EXPECT_EQ(std::string(GetExecutableFolderPath().utf8_str()), folder);
    EXPECT_EQ(&GetExecutableFolder(), &GetExecutableFolder());
}

TEST(ProgramFolders, ToolAndImageFoldersLieBesideTheExecutable)
{
    EXPECT_EQ(GetImagesFolder(), GetExecutableFolder() + "updater_lib/Common/Images/");
    EXPECT_EQ(GetToolFolder(), GetExecutableFolder() + "updater_lib/Win/");
    EXPECT_EQ(GetNurvInterfacePath(), GetExecutableFolder() + "updater_lib/Win/NurvInterface.dll");
    EXPECT_FALSE(fs::exists(Native(GetImagesFolder())));  // named, not created
}

// The user-data folder is created again by any call that finds it missing, while the preference
// and state file paths and the extract folder are only composed.
TEST(ProgramFolders, UserDataFoldersAreCreatedAndFilesAreOnlyNamed)
{
    const wxString userData = Roaming() + "/Zarnu Software Manager";
    EXPECT_TRUE(userData.StartsWith(Root()));
    EXPECT_EQ(GetUserDataFolder(), userData);
    EXPECT_TRUE(fs::is_directory(Native(userData)));

    // Removed behind its back, it is made again on the next call.
    fs::remove_all(Native(userData));
    EXPECT_EQ(GetUserDataFolder(), userData);
    EXPECT_TRUE(fs::is_directory(Native(userData)));

    EXPECT_EQ(GetMerrowanFolder(), userData + "/Merrowan");
    EXPECT_TRUE(fs::is_directory(Native(userData + "/Merrowan")));

    EXPECT_EQ(GetPreferenceFilePath(), Roaming() + "/com.jiv.ZarnuSoftwareManager");
    EXPECT_EQ(GetSelfUpdateStateFilePath(), userData + "/com.jiv.vyxselfupdate");
    EXPECT_EQ(GetExtractFolder(), userData + "/extract");
    EXPECT_FALSE(fs::exists(Native(GetPreferenceFilePath())));
    EXPECT_FALSE(fs::exists(Native(GetSelfUpdateStateFilePath())));
    EXPECT_FALSE(fs::exists(Native(GetExtractFolder())));
}

// Sub-folders get a trailing slash, are created on disk, and are cached by exact name, so a second
// call returns the same reference.
TEST(ProgramFolders, SubFolderIsCreatedOnceAndCached)
{
    const wxString& logs = GetUserDataSubFolder("Logs");
    EXPECT_EQ(logs, GetUserDataFolderPath() + "/Logs/");
    EXPECT_TRUE(fs::is_directory(Native(logs)));
    EXPECT_EQ(&logs, &GetUserDataSubFolder("Logs"));
    EXPECT_NE(GetUserDataSubFolder("logs"), logs);  // names are case-sensitive
}

// A file at the sub-folder's path blocks creation. The failed result is still cached, so after the
// file is removed the call returns the same text without creating the folder.
TEST(ProgramFolders, SubFolderThatCannotBeMadeIsNotTriedAgain)
{
    const wxString userData = GetUserDataFolder();
    ASSERT_TRUE(WriteTextFile(userData + "/Analytics", "in the way"));
    const wxString first = GetUserDataSubFolder("Analytics");
    EXPECT_EQ(first, userData + "/Analytics/");

    fs::remove(Native(userData + "/Analytics"));
    EXPECT_EQ(GetUserDataSubFolder("Analytics"), first);
    EXPECT_FALSE(fs::exists(Native(userData + "/Analytics")));
}

// Sixteen threads ask for two names at once; every even thread must get one cached object, every
// odd thread the other, and both folders must exist.
TEST(ProgramFolders, SubFolderFromManyThreadsIsOneCachedText)
{
    std::vector<const wxString*> seen(16, nullptr);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&seen, t] { seen[t] = &GetUserDataSubFolder(t % 2 ? "Temp" : "External"); });
    for (auto& thread : threads)
        thread.join();
    for (size_t t = 0; t < seen.size(); ++t)
        EXPECT_EQ(seen[t], seen[t % 2]);
    EXPECT_TRUE(fs::is_directory(Native(*seen[0])));
    EXPECT_TRUE(fs::is_directory(Native(*seen[1])));
}

// With the roaming lookup failing, paths are built on an empty base, so they start at the
// filesystem root and nothing is created there; EXPECT does not return early, so the failure
// switch is always turned off again.
TEST(ProgramFolders, MissingRoamingFolderNamesButCreatesNothing)
{
    platform::SetKnownFolderFailure(platform::KnownFolder::RoamingAppData, true);
    EXPECT_FALSE(IsUserDataFolderKnown());
    EXPECT_EQ(GetUserDataFolder(), "/Zarnu Software Manager");
    EXPECT_EQ(GetUserDataSubFolder("Logs"), "/Zarnu Software Manager/Logs/");
    EXPECT_EQ(GetMerrowanFolder(), "/Zarnu Software Manager/Merrowan");
    EXPECT_FALSE(fs::exists("/Zarnu Software Manager"));
    platform::SetKnownFolderFailure(platform::KnownFolder::RoamingAppData, false);
}

// Either separator counts. A trailing separator ends the last part, doubled separators are passed
// over, and a path with nothing above it, such as "name" or "/x", gives empty text.
TEST(ProgramFolders, ParentFolder)
{
    const std::pair<const char*, const char*> rows[] = {
        {"C:\\a\\b", "C:\\a"}, {"C:\\a\\b\\", "C:\\a\\b"},
        {"name", ""},          {"", ""},
        {"/x/y", "/x"},        {"/x/y/", "/x/y"},
        {"a\\\\b", "a"},       {"/x", ""},
        {"C:\\a", "C:"},       {"/srv/Zarnu Software Manager.exe", "/srv"},
    };
    for (const auto& [path, parent] : rows)
        EXPECT_EQ(GetParentFolder(path), parent) << path;
}

// Files are sized with resize_file, and the size is divided by 1 MiB with the remainder dropped:
// 2.9 MiB gives 2, 5 GiB gives 5120, and a missing file gives 0.
TEST(ProgramFolders, FileSizeInWholeMiB)
{
    const fs::path folder = Native(Root()) / "sizes";
    fs::create_directories(folder);
    const std::pair<uintmax_t, unsigned int> rows[] = {
        {0, 0}, {(1u << 20) - 1, 0}, {1u << 20, 1}, {static_cast<uintmax_t>(2.9 * (1 << 20)), 2}, {5ull << 30, 5120},
    };
    for (const auto& [size, mib] : rows) {
        const fs::path file = folder / ("f" + std::to_string(size));
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        fs::resize_file(file, size);
        EXPECT_EQ(GetFileSizeInMB(wxString::FromUTF8(file.string())), mib) << size;
    }
    EXPECT_EQ(GetFileSizeInMB(wxString::FromUTF8((folder / "missing").string())), 0u);
}

// The probe prints GetSelfExtractorFolder from its own process; we start it under
// different names, from a shell copied under different names, so that /proc shows the
// parent that a self-extracting installer would be.
TEST(ProgramFolders, SelfExtractorFolderComesFromTheParentProcess)
{
    const fs::path root = Native(Root());
    const fs::path probe = ZARNU_PROGRAM_FOLDERS_PROBE;
    struct Row {
        const char* child;   // the probe's name
        const char* parent;  // the shell's name
        bool found;
    };
    // The probe's own name matches without regard to case and with or without .exe, while the
    // parent's name must match exactly, case included. A match answers with the parent's folder,
    // without a trailing slash; any other row answers with empty text.
    const Row rows[] = {
        {"Zarnu Software Manager", "Zarnu Software Manager", true},
        {"Zarnu Software Manager.exe", "Zarnu Software Manager.exe", true},
        {"zarnu software manager.EXE", "Zarnu Software Manager.exe", true},   // own name without case
        {"Zarnu Software Manager.exe", "zarnu software manager.exe", false},  // parent's name with case
        {"Zarnu Software Manager", "sh", false},
        {"probe", "Zarnu Software Manager", false},
    };
    int n = 0;
    for (const Row& row : rows) {
        // Numbered folders keep each row's shell and probe copies apart from those of other rows.
        const fs::path sfx = root / ("sfx" + std::to_string(n)) / row.parent;
        const fs::path child = root / ("app" + std::to_string(n)) / row.child;
        ++n;
        CopyExecutable("/bin/sh", sfx);
        CopyExecutable(probe, child);
        // "; exit" keeps the shell alive as the parent instead of replacing itself.
        const std::string output = Capture(Quote(sfx) + " -c '\"$0\" self-extractor; exit $?' " + Quote(child));
        // The probe prints its answer in square brackets, so an empty answer shows as "[]".
        const std::string expected = row.found ? "[" + sfx.parent_path().string() + "]\n" : "[]\n";
        EXPECT_EQ(output, expected) << row.child << " under " << row.parent;
    }

    // The test process itself is not the manager.
    EXPECT_TRUE(GetSelfExtractorFolder().empty());
}
