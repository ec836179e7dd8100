/*
 * Wraps one child process started from the argument list. Ended and Wait reap it once and keep the
 * exit code in m_ended and m_exitCode, so later calls answer from those fields without touching
 * the process again. Output read by any method is appended to m_output, which both WaitFor methods
 * search from its start. The destructor kills and reaps a child still running, then closes its
 * output.
 */
#include "ChildProgram.h"

#include <csignal>

namespace zarnu::test {

ChildProgram::ChildProgram(const std::vector<wxString>& arguments)
{
    started = platform::StartProcessArgs(arguments, m_child);
}

ChildProgram::~ChildProgram()
{
    if (started && !m_ended)
        Kill();
    platform::CloseOutput(m_child.output);
}

bool ChildProgram::IsRunning() const
{
    return started && !m_ended && platform::IsProcessRunning(m_child.pid);
}

bool ChildProgram::Ended()
{
    if (!started || m_ended)
        return true;
    // m_ended turns true only once PollProcess reports the end, and the code it gives is kept for
    // Wait.
    m_ended = platform::PollProcess(m_child.pid, &m_exitCode);
    return m_ended;
}

int ChildProgram::Wait(long timeoutMs)
{
    if (!started)
        return kNotEnded;
    // Once ended, the kept code is returned again without waiting, even with a timeout of zero.
    if (!m_ended) {
        int code = kNotEnded;
        if (platform::WaitForProcess(m_child.pid, timeoutMs, &code, m_child.output, &m_output) !=
            platform::WaitResult::Exited)
            return kNotEnded;
        m_ended = true;
        m_exitCode = code;
    }
    return m_exitCode;
}

bool ChildProgram::WaitForOutput(const std::string& text)
{
    char buffer[512];
    // The search covers all output collected so far, so text gathered by an earlier read still
    // counts; a read of zero bytes is taken as the end of the output.
    while (m_output.find(text) == std::string::npos) {
        const size_t got = platform::ReadOutput(m_child.output, buffer, sizeof(buffer));
        if (got == 0)
            return false;
        m_output.append(buffer, got);
    }
    return true;
}

bool ChildProgram::WaitForLine(const std::function<bool(const std::string&)>& matches, std::string& line)
{
    char buffer[512];
    // from survives later reads, so whole lines already tried are not tried again, while a
    // trailing partial line is rescanned from its start once more bytes complete it.
    for (size_t from = 0;;) {
        for (size_t end; (end = m_output.find('\n', from)) != std::string::npos; from = end + 1) {
            if (matches(m_output.substr(from, end - from))) {
                line = m_output.substr(from, end - from);
                return true;
            }
        }
        const size_t got = platform::ReadOutput(m_child.output, buffer, sizeof(buffer));
        if (got == 0)
            return false;
        m_output.append(buffer, got);
    }
}

void ChildProgram::Signal(int signal)
{
    if (started && !m_ended)
        platform::SignalProcess(m_child.pid, signal);
}

void ChildProgram::Kill()
{
    if (!started || m_ended)
        return;
    platform::SignalProcess(m_child.pid, SIGKILL);
    // The unlimited wait reaps the killed child and sets m_ended, so the destructor and later
    // calls do nothing more.
    Wait();
}

}  // namespace zarnu::test
