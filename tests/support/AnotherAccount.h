#pragma once
// Steps run as another account, for the cases of a file or a process that is not root's: a
// child process that drops to an account that exists nowhere else (the tests run as root).
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarnu::test {

constexpr uid_t kOtherAccount = 54321;

// Runs the step in a child process as kOtherAccount; the step's exit code (99: the account
// could not be taken, -1: the child did not end normally).
inline int AsAnotherAccount(const std::function<int()>& step)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherAccount, kOtherAccount, kOtherAccount) != 0 ||
            ::setresuid(kOtherAccount, kOtherAccount, kOtherAccount) != 0)
            ::_exit(99);
        ::_exit(step());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lets another account walk down to the path while it lives: each folder above it that others
// may not search (a test run's private temporary folder) gets the search right, and has its
// mode back afterwards. Nothing is made readable or writable.
class FoldersSearchableByAll {
public:
    explicit FoldersSearchableByAll(const std::string& path)
    {
        for (std::string folder = path; !folder.empty() && folder != "/";
             folder = folder.substr(0, std::max<size_t>(1, folder.rfind('/')))) {
            struct stat info {};
            if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && !(info.st_mode & S_IXOTH) &&
                ::chmod(folder.c_str(), (info.st_mode & 07777) | S_IXOTH) == 0)
                m_changed.emplace_back(folder, info.st_mode & 07777);
        }
    }
    ~FoldersSearchableByAll()
    {
        for (const auto& [folder, mode] : m_changed)
            ::chmod(folder.c_str(), mode);
    }
    FoldersSearchableByAll(const FoldersSearchableByAll&) = delete;
    FoldersSearchableByAll& operator=(const FoldersSearchableByAll&) = delete;

private:
    std::vector<std::pair<std::string, mode_t>> m_changed;
};

}  // namespace zarnu::test
