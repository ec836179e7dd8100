/*
 * Sets up and runs a private copy of the built Quastor inside a test application folder. The
 * constructor copies the executable into updater_lib/Win. WriteSettings places the settings file
 * beside it. Run starts the copy from the application folder with a fixed, minimal environment and
 * collects both output streams through pipes until they close or a deadline passes. It then reaps
 * the child and reads the error file the run may have left. Settings may be rewritten and Run
 * repeated on one object.
 */
#include "QuastorRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <vector>

#include <json/writer.h>

#include "PrintServer.h"
#include "TestPaths.h"

namespace zarnu::test {
namespace {

// Returns false on a missing source or an unwritable target. out.good() after close() also catches
// a failed write. Mode 0755 lets execve run the copy.
bool CopyExecutable(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        return false;
    out << in.rdbuf();
    out.close();
    return out.good() && ::chmod(to.c_str(), 0755) == 0;
}

void MakePath(const std::string& path)
{
    // Creates every prefix that ends at a '/' and then the full path. For "/a/b" that means "/a",
    // then "/a/b". mkdir errors, such as a folder that already exists, are ignored.
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            ::mkdir(path.substr(0, i).c_str(), 0755);
}

}  // namespace

std::string QuastorTool::BuiltTool()
{
    return zarnu::test::StageDir().utf8_string() + "/updater_lib/Win/Quastor";
}

QuastorTool::QuastorTool(const std::string& appFolder) : m_app(appFolder), m_toolFolder(appFolder + "/updater_lib/Win")
{
    MakePath(m_toolFolder);
    m_ok = CopyExecutable(BuiltTool(), m_toolFolder + "/Quastor");
}

bool QuastorTool::WriteSettings(const std::string& text)
{
    return WriteFileAtomically(m_toolFolder + "/Quastor.settings.json", text);
}

bool QuastorTool::WriteSettings(const Json::Value& settings)
{
    Json::StreamWriterBuilder writer;
    return WriteSettings(Json::writeString(writer, settings));
}

void QuastorTool::RemoveSettings()
{
    ::unlink((m_toolFolder + "/Quastor.settings.json").c_str());
}

QuastorResult QuastorTool::Run(bool merged, int killAfterMs) const
{
    QuastorResult result;
    // Removing the error file first makes errorFileExists describe this run only.
    const std::string errorFile = m_app + "/next_err.err";
    ::unlink(errorFile.c_str());

    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC keeps the raw pipe ends out of the executed program. Only the copies made by dup2
    // onto 1 and 2 survive exec, because dup2 clears that flag on the new descriptor.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return result;

    // A relative path, resolved after the child's chdir into the application folder, the way the
    // tool is started there.
    const std::string program = "updater_lib/Win/Quastor";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const std::string home = "HOME=" + m_app;
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>(home.c_str()), nullptr};

    const pid_t pid = ::fork();
    // In the child, standard input comes from /dev/null, and standard error goes to either its own
    // pipe or the output pipe. Exit code 127 marks a setup or exec failure.
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        if (in < 0 || ::chdir(m_app.c_str()) != 0)
            ::_exit(127);
        ::dup2(in, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(merged ? outPipe[1] : errPipe[1], 2);
        ::execve(argv[0], argv, envp);
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The write ends are already closed in the parent, so on a failed fork only the read ends
    // remain to close.
    if (pid < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(killAfterMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* targets[2] = {&result.out, &result.err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // Each wait lasts at most 200 ms, so the deadline is rechecked even while the child writes
        // nothing.
        if (::poll(fds, 2, static_cast<int>(std::min<long long>(left, 200))) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, which returns 0 at end of stream and closes
            // that pipe. In merged mode the error pipe has no writer left, so it ends at once and
            // err stays empty.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                targets[i]->append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // After a kill, any pipe still open is closed here.
    for (auto& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);

    int status = 0;
    ::waitpid(pid, &status, 0);
    result.finished = !killed;
    // A run that was killed, or that ended by a signal, reports -1.
    result.exitCode = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    // The error file is read whether or not the run finished.
    result.errorFileExists = FileExists(errorFile);
    result.errorFile = ReadFile(errorFile);
    return result;
}

}  // namespace zarnu::test
