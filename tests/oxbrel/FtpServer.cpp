/*
 * Starts a Python FTP server script as a child process with two accounts whose passwords are
 * random, waits until it has written its port to a file in a fresh work folder and accepts a
 * loopback connection, and later reads its JSON-lines log. The constructor runs Start and, if that
 * fails, Stop, which kills and reaps a child that is still alive. The destructor also calls Stop.
 * IsRunning depends on m_pid and m_port, which Start sets and Stop or a failed start resets. Log,
 * CommandLines and Frozen all reread the same log file on every call.
 */
#include "FtpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include <json/reader.h>
#include <json/value.h>

#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Files.h"

// Declared so that posix_spawn can pass the test's own environment unchanged to the child.
extern char** environ;

namespace oxbrel::test {
namespace {

// Python and pyftpdlib load slowly on a busy machine.
constexpr int kStartTimeoutMs = 30000;
// Bounds how long Stop waits after SIGTERM before it sends SIGKILL.
constexpr int kStopTimeoutMs = 5000;

bool CanConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Each of the 20 characters is random_device() modulo 36. sizeof digits - 1 leaves out the
// terminating NUL, so a draw of 37 picks index 1, 'b'.
std::string RandomSecret()
{
    std::random_device device;
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string secret;
    for (int i = 0; i < 20; ++i)
        secret += digits[device() % (sizeof digits - 1)];
    return secret;
}

// Each call gives a distinct folder: the pid keeps parallel test processes apart, and the
// pre-incremented counter keeps several servers in one process apart. For example, the second call
// in pid 4321 gives "<base>/ftp-server-4321-2". /tmp is the base when Root() is empty.
wxString FreshWorkDir()
{
    static std::atomic<int> counter{0};
    const wxString base = zarnu::test::Root().empty() ? wxString("/tmp") : zarnu::test::Root();
    return wxString::Format("%s/ftp-server-%d-%d", base, static_cast<int>(::getpid()), ++counter);
}

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

}  // namespace

FtpServer::FtpServer() : FtpServer(Options())
{
}

// The work folder and passwords are set in the initializer list because Start builds the server's
// account arguments from them.
FtpServer::FtpServer(const Options& options)
    : m_workDir(FreshWorkDir()), m_user("reporter"), m_password(RandomSecret()), m_readOnlyPassword(RandomSecret())
{
    // A failed start may leave a child running (time-out) or one already reaped. Stop handles
    // both, and m_port stays 0 or m_pid becomes -1, so IsRunning reports false.
    if (!Start(options))
        Stop();
}

FtpServer::~FtpServer()
{
    Stop();
}

wxString FtpServer::ScriptPath()
{
    return zarnu::test::SourceDir() + "/outside/ftp-server/ftp_server.py";
}

wxString FtpServer::Address() const
{
    return wxString::Format("127.0.0.1:%d", m_port);
}

bool FtpServer::Start(const Options& options)
{
    // The folder must exist before the child writes its port, log and server.out files into it.
    platform::MakeFolders(m_workDir);
    const wxString portFile = m_workDir + "/port";
    // Each account is passed as "user:password:home", with the paths converted to UTF-8.
    std::vector<std::string> args = {
        "/usr/bin/python3",
        Utf8(ScriptPath()),
        "--port-file",
        Utf8(portFile),
        "--log",
        Utf8(m_workDir + "/log.jsonl"),
        "--account",
        m_user + ":" + m_password + ":" + Utf8(Home()),
        "--readonly",
        ReadOnlyUser() + ":" + m_readOnlyPassword + ":" + Utf8(ReadOnlyHome()),
    };
    if (options.dropAfterBytes) {
        args.push_back("--drop-after");
        args.push_back(std::to_string(*options.dropAfterBytes));
    }
    // A value of 0 means the option is off, so the flag is not passed at all.
    if (options.storeShortBytes > 0) {
        args.push_back("--store-short");
        args.push_back(std::to_string(options.storeShortBytes));
    }
    if (options.freezeAfterBytes) {
        args.push_back("--freeze-after");
        args.push_back(std::to_string(*options.freezeAfterBytes));
    }
    // argv points into the strings owned by args, so args must stay alive until posix_spawn
    // returns.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string output = Utf8(m_workDir + "/server.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null. stdout truncates server.out, and stderr is duplicated onto it,
    // so the script's errors end up in server.out.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn, unlike posix_spawnp, does not search PATH, so argv[0] must be the full
    // interpreter path. It reports failure through its return value.
    const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_pid = -1;
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // With WNOHANG, waitpid returns m_pid only once the child has exited. That reaps it, so
        // m_pid is cleared and Stop will not wait for it again.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;  // it ended: see server.out
            return false;
        }
        const std::string text = zarnu::test::ReadTextFile(portFile);
        // The trailing newline shows that the port was written completely. A partial read such as
        // "80" out of "8021\n" is rejected and read again after 20 ms.
        if (!text.empty() && text.back() == '\n') {
            m_port = std::atoi(text.c_str());
            // The port can appear in the file before the socket accepts connections, hence the
            // connection check.
            if (m_port > 0 && CanConnect(m_port))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On time-out m_pid is still set, so the constructor's Stop kills the child.
    m_port = 0;
    return false;
}

void FtpServer::Stop()
{
    // Returns early when there is no child, so repeated calls and a call after a failed start do
    // nothing.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    ::kill(m_pid, SIGCONT);  // a frozen server takes the SIGTERM once it runs again
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
    int status = 0;
    // waitpid returns 0 while the child runs. Its exit (pid) or an error (-1) ends the loop.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        // After the deadline the blocking waitpid reaps the killed child, so no zombie remains.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
}

bool FtpServer::Frozen() const
{
    // This is an exact substring match against the whole log, including the space after the colon.
    return zarnu::test::ReadTextFile(m_workDir + "/log.jsonl").find("{\"frozen\": true}") != std::string::npos;
}

std::vector<FtpLogEntry> FtpServer::Log() const
{
    std::vector<FtpLogEntry> entries;
    const std::string bytes = zarnu::test::ReadTextFile(m_workDir + "/log.jsonl");
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\n', start);
        // The last line without a newline is skipped, so it is read again complete on a later
        // call.
        if (end == std::string::npos)
            break;  // a line still being written
        Json::Value value;
        std::string errors;
        // Lines that fail to parse or are not objects are dropped. Missing keys default to empty
        // strings or false.
        if (reader->parse(bytes.data() + start, bytes.data() + end, &value, &errors) && value.isObject()) {
            FtpLogEntry entry;
            entry.user = value.get("user", "").asString();
            entry.line = value.get("line", "").asString();
            entry.received = value.get("received", "").asString();
            entry.complete = value.get("complete", false).asBool();
            entries.push_back(entry);
        }
        start = end + 1;
    }
    return entries;
}

// Entries with an empty line, such as received-file records, are left out.
std::vector<std::string> FtpServer::CommandLines() const
{
    std::vector<std::string> lines;
    for (const FtpLogEntry& entry : Log())
        if (!entry.line.empty())
            lines.push_back(entry.line);
    return lines;
}

}  // namespace oxbrel::test
