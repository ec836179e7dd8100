#pragma once
// A program of the test started as a real child process (no shell), for the tests that
// run the staged program or one of its tools beside the test: its output is collected,
// it is waited for with a limit, and it is killed and reaped when the test is done.
//
//   zarnu::test::ChildProgram ipc({StageDir() + "/platform-tools/zarnu-ipc", "own", "X"});
//   ASSERT_TRUE(ipc.started);
//   ASSERT_TRUE(ipc.WaitForOutput("ready\n"));
//   EXPECT_EQ(ipc.Wait(5000), 0);
#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "platform/Process.h"

namespace zarnu::test {

class ChildProgram {
public:
    // arguments[0] is the program.
    explicit ChildProgram(const std::vector<wxString>& arguments);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool started = false;
    int Pid() const { return m_child.pid; }
    bool IsRunning() const;
    // True once it has ended (reaps it).
    bool Ended();
    // Waits for the end and gives the exit code; kNotEnded when it did not end in time.
    static constexpr int kNotEnded = -1000;
    int Wait(long timeoutMs = platform::kWaitForever);
    // Reads the output until it holds the text; false when the program ends first.
    bool WaitForOutput(const std::string& text);
    // Reads the output until one of its whole lines matches, and gives that line (without
    // its line break); false when the program ends first.
    bool WaitForLine(const std::function<bool(const std::string&)>& matches, std::string& line);
    const std::string& Output() const { return m_output; }
    void Signal(int signal);
    // SIGKILL and reap.
    void Kill();

private:
    platform::ChildProcess m_child;
    std::string m_output;
    bool m_ended = false;
    int m_exitCode = -1;
};

}  // namespace zarnu::test
