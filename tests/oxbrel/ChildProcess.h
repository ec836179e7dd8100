#pragma once
// Runs a real child process for the tests: argument vector as given (no shell), chosen
// environment changes, output into a file, and a bounded wait.
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace oxbrel::test {

class ChildProcess {
public:
    // env: a value sets the variable, nullopt removes it; everything else is inherited.
    ChildProcess(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env = {},
                 std::string outputFile = "/dev/null");
    ~ChildProcess();  // kills a child still running

    bool Start();
    // True when the child ended within the time; then ExitCode() or TermSignal() tell how.
    bool Wait(int timeoutMs);
    bool Running();
    void Signal(int signal);

    bool Exited() const { return m_exited; }
    int ExitCode() const { return m_exitCode; }
    int TermSignal() const { return m_signal; }
    pid_t Pid() const { return m_pid; }

private:
    bool Reap(bool block);

    std::vector<std::string> m_argv;
    std::map<std::string, std::optional<std::string>> m_env;
    std::string m_outputFile;
    pid_t m_pid = -1;
    bool m_done = false;
    bool m_exited = false;
    int m_exitCode = -1;
    int m_signal = 0;
};

// Runs to the end (killed after the time); the exit code, or 128 + signal, or -1 on a time-out.
int RunChild(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env = {},
             int timeoutMs = 20000, const std::string& outputFile = "/dev/null");

}  // namespace oxbrel::test
