#pragma once
// Runs a loopback test service (a python script, openssl, ...) as a child process of the
// test: starts it, waits (bounded) until it listens on the port it wrote to its port file,
// and stops it, bounded in time. Shared by the service fixtures.
#include <string>
#include <vector>

#include <sys/types.h>

namespace zarnu::test {

// Starts args[0] (a full path) with stdin on /dev/null and stdout+stderr into outputFile.
// The child is killed when the test process dies. The child's pid, or -1.
pid_t StartServiceProcess(const std::vector<std::string>& args, const std::string& outputFile);

// Waits up to timeoutMs until portFile holds a complete line with a port that accepts a TCP
// connection on address. The port; 0 when the time is up; -1 when the child ended first
// (it has been reaped then: its output file tells why).
int WaitForServicePort(pid_t pid, const std::string& portFile, const std::string& address, int timeoutMs);

// Waits up to timeoutMs for pid to end, then kills it. Its exit code, or -1 (killed or signalled).
int WaitForServiceExit(pid_t pid, int timeoutMs);

// SIGTERM, a bounded wait, then SIGKILL; reaps the child. Does nothing for pid <= 0.
void StopServiceProcess(pid_t pid, int timeoutMs);

// Whether a TCP connection to address (IPv4 text) and port succeeds.
bool CanConnect(const std::string& address, int port);

}  // namespace zarnu::test

namespace zarnu::test {

// A loopback TCP port that was free a moment ago (bound to port 0, then released), for the
// Debian servers that cannot listen on port 0 and name their port themselves. The caller
// retries with another one when the server finds it taken meanwhile.
int PickFreePort();

// A TCP socket listening on a free loopback port (bound to port 0), for servers the tests run
// in a thread of their own. The socket, or -1; port receives the port it got.
int ListenOnLoopback(int backlog, int& port);

// The pids of pid's descendants (children, grandchildren, ...), read from /proc.
std::vector<pid_t> DescendantsOf(pid_t pid);

// SIGSTOP / SIGCONT to pid's descendants and, with withRoot, to pid itself: a frozen
// server keeps its sockets open but neither reads nor answers.
void FreezeProcessTree(pid_t pid, bool withRoot);
void ThawProcessTree(pid_t pid, bool withRoot);

// SIGKILL to each of pids that still runs executable (after their root was stopped): a
// worker that outlived its master would keep the port and its files. A pid that ended and
// was reused by another program is left alone.
void KillDescendants(const std::vector<pid_t>& pids, const std::string& executable);

// Runs a short helper program (openssl, mount, ...) to its end with a bound. Its exit code,
// or -1; its output is in outputFile.
int RunToEnd(const std::vector<std::string>& args, const std::string& outputFile, int timeoutMs);

}  // namespace zarnu::test
