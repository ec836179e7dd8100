/*
 * Starts a program with fork and execve from an argument vector and a merged environment, with
 * stdin from /dev/null and stdout and stderr appended to one file. Reap records the exit code or
 * signal once; Wait polls it until a time-out, Running asks it once, and the destructor kills and
 * reaps a child not yet seen to end. RunChild joins these into one call.
 */
#include "ChildProcess.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "WaitUntil.h"

extern char** environ;

namespace oxbrel::test {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env,
                           std::string outputFile)
    : m_argv(std::move(argv)), m_env(std::move(env)), m_outputFile(std::move(outputFile))
{
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !m_done) {
        ::kill(m_pid, SIGKILL);
        Reap(true);
    }
}

bool ChildProcess::Start()
{
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An entry without '=' gives npos, so its whole text counts as the name.
        const std::string name = entry.substr(0, entry.find('='));
        // A name listed in m_env is dropped whether its value is set or nullopt, which is how
        // nullopt removes a variable.
        if (m_env.find(name) == m_env.end())
            envText.push_back(entry);
    }
    for (const auto& [name, value] : m_env)
        if (value)
            envText.push_back(name + "=" + *value);

    // These pointers point into m_argv and envText, which must outlive execve; building them
    // before fork leaves the child only open, dup2, execve and _exit.
    std::vector<char*> argv, envp;
    for (std::string& a : m_argv)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const int out = ::open(m_outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    m_pid = ::fork();
    if (m_pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (out >= 0)
        ::close(out);
    return m_pid > 0;
}

bool ChildProcess::Reap(bool block)
{
    if (m_done)
        return true;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    // Under WNOHANG a result of 0 means still running; that or an error leaves m_done false.
    if (got != m_pid)
        return false;
    m_done = true;
    m_exited = WIFEXITED(status);
    m_exitCode = m_exited ? WEXITSTATUS(status) : -1;
    m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return true;
}

bool ChildProcess::Wait(int timeoutMs)
{
    return zarnu::test::WaitUntil([this] { return Reap(false); }, timeoutMs, std::chrono::milliseconds(20));
}

bool ChildProcess::Running()
{
    return m_pid > 0 && !Reap(false);
}

void ChildProcess::Signal(int signal)
{
    if (m_pid > 0 && !m_done)
        ::kill(m_pid, signal);
}

int RunChild(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
             int timeoutMs, const std::string& outputFile)
{
    ChildProcess child(argv, env, outputFile);
    if (!child.Start() || !child.Wait(timeoutMs))
        return -1;
    // Example: a child killed by SIGKILL (9) gives 137.
    return child.Exited() ? child.ExitCode() : 128 + child.TermSignal();
}

}  // namespace oxbrel::test
