#pragma once
// Steps run as another account, for the cases of a file or a process that is not root's: a
// child process that drops to an account that exists nowhere else (the tests run as root).
#include <functional>

#include <grp.h>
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

}  // namespace zarnu::test
