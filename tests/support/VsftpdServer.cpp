/*
 * Runs vsftpd as a child process of the test. The constructor makes a fresh work folder, then
 * Prepare builds the folders, mounts an optional tmpfs quota and writes a configuration template
 * with a %PORT% placeholder. Start fills in a free port, launches the server and polls until that
 * port accepts connections, trying a new port up to five times. A failure in either step runs
 * Stop, so IsRunning stays false. Log and Commands read the files vsftpd writes in the work
 * folder, and Stop serves both the failure path and the destructor.
 */
#include "VsftpdServer.h"

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "LoopbackService.h"
#include "ScratchMount.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Files.h"

namespace zarnu::test {
namespace {

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
constexpr int kStartAttempts = 5;
constexpr int kStartTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 5000;

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// The account anonymous sessions run as: Debian's "ftp" when the package made it.
std::string AnonymousAccount()
{
    // getpwnam gives null when no such account exists, and then "nobody" is used.
    return ::getpwnam("ftp") ? "ftp" : "nobody";
}

}  // namespace

VsftpdServer::VsftpdServer() : VsftpdServer(Options())
{
}

VsftpdServer::VsftpdServer(const Options& options) : m_options(options), m_workDir(FreshServiceFolder("vsftpd"))
{
    // Stop after a failure takes down a quota mount or a process already made.
    if (!Prepare() || !Start())
        Stop();
}

VsftpdServer::~VsftpdServer()
{
    Stop();
}

wxString VsftpdServer::Address() const
{
    return wxString::Format("127.0.0.1:%d", m_port);
}

bool VsftpdServer::Prepare()
{
    const bool root = ::geteuid() == 0;
    // vsftpd refuses an anonymous root that the anonymous account may write to, and wants an
    // empty jail folder that nobody but root writes.
    if (!platform::MakeFolders(m_workDir + "/empty") || !platform::MakeFolders(WritableDir())) {
        m_problem = "cannot make the server's folders";
        return false;
    }
    ::chmod(Utf8(m_workDir).c_str(), 0755);
    ::chmod(Utf8(m_workDir + "/empty").c_str(), 0755);
    ::chmod(Utf8(AnonymousRoot()).c_str(), 0755);
    // A quotaBytes of zero or below means no tmpfs, and the writable folder stays a plain folder.
    if (m_options.quotaBytes > 0) {
        if (!root) {
            m_problem = "a quota folder needs root (a tmpfs mount)";
            return false;
        }
        // Mounting before the chmod to 0777 below makes that mode apply to the tmpfs root, not to
        // the folder hidden beneath it.
        m_quota = std::make_unique<ScratchMount>(ScratchMount::Kind::Tmpfs, WritableDir(),
                                                 static_cast<unsigned long>(m_options.quotaBytes));
        if (!m_quota->IsMounted()) {
            m_problem = "cannot mount the quota folder: " + m_quota->Why();
            m_quota.reset();
            return false;
        }
    }
    ::chmod(Utf8(WritableDir()).c_str(), 0777);

    // The text is kept as a template for Start to fill in. background=NO keeps vsftpd in the
    // foreground, so m_pid is the listener itself.
    std::ostringstream c;
    c << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%PORT%\nbackground=NO\n"
      << "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\nwrite_enable=YES\n"
      << "anon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
      << "anon_umask=022\nanon_root=" << Utf8(AnonymousRoot()) << "\n"
      << "secure_chroot_dir=" << Utf8(m_workDir + "/empty") << "\n"
      << "connect_from_port_20=NO\npasv_enable=YES\nport_enable=YES\n"
      << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\ntcp_wrappers=NO\nssl_enable=NO\n"
      << "xferlog_enable=YES\nlog_ftp_protocol=YES\nxferlog_std_format=NO\n"
      << "vsftpd_log_file=" << Utf8(m_workDir + "/vsftpd.log") << "\n"
      << "idle_session_timeout=60\ndata_connection_timeout=60\nmax_clients=32\n";
    if (root)
        c << "ftp_username=" << AnonymousAccount() << "\n";
    else
        c << "run_as_launching_user=YES\n";  // no privileges to drop or chroot with
    return WriteTextFile(m_workDir + "/vsftpd.conf.in", c.str());
}

bool VsftpdServer::Start()
{
    const std::string work = Utf8(m_workDir);
    const std::string conf = work + "/vsftpd.conf";
    // The template is read once, and each attempt writes vsftpd.conf afresh with its own port.
    const std::string pattern = ReadTextFile(m_workDir + "/vsftpd.conf.in");
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const int port = PickFreePort();
        std::string text = pattern;
        // 6 is the length of "%PORT%".
        text.replace(text.find("%PORT%"), 6, std::to_string(port));
        // vsftpd reads only a configuration that no other user may write.
        if (port <= 0 || !WriteTextFile(wxString::FromUTF8(conf), text))
            continue;
        ::chmod(conf.c_str(), 0600);
        // m_pid <= 0 means the launch itself failed, so trying another port would not help and the
        // loop ends.
        m_pid = StartServiceProcess({kVsftpd, conf}, work + "/vsftpd.out");
        if (m_pid <= 0)
            break;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // With WNOHANG this reaps the child only if it has already ended. The loop then goes
            // on to the next attempt with another port.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;  // the port was taken meanwhile, or the configuration is refused (vsftpd.out)
                break;
            }
            // Readiness is a successful connect, polled every 10 ms for up to 15 s.
            if (CanConnect("127.0.0.1", port)) {
                m_port = port;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A server still alive at the deadline but not accepting connections is stopped before the
        // next port is tried.
        if (m_pid > 0) {
            StopServiceProcess(m_pid, kStopTimeoutMs);
            m_pid = -1;
        }
    }
    m_problem = "vsftpd did not start: " + ReadTextFile(m_workDir + "/vsftpd.out");
    return false;
}

std::string VsftpdServer::Log() const
{
    return ReadTextFile(m_workDir + "/vsftpd.out") + ReadTextFile(m_workDir + "/vsftpd.log");
}

std::vector<std::string> VsftpdServer::Commands() const
{
    // Lines such as: ... [pid 12] [ftp] FTP command: Client "127.0.0.1", "STOR a1.dmp"
    std::vector<std::string> commands;
    std::istringstream lines(ReadTextFile(m_workDir + "/vsftpd.log"));
    std::string line;
    const std::string marker = "FTP command: Client \"";
    while (std::getline(lines, line)) {
        const size_t at = line.find(marker);
        if (at == std::string::npos)
            continue;
        const size_t open = line.find(", \"", at + marker.size());
        if (open == std::string::npos || line.back() != '"')
            continue;
        std::string command = line.substr(open + 3, line.size() - open - 4);
        // The PASS argument is dropped, so passwords never appear in the list.
        if (command.rfind("PASS ", 0) == 0)
            command = "PASS";
        commands.push_back(command);
    }
    return commands;
}

void VsftpdServer::Freeze()
{
    if (m_pid > 0)
        FreezeProcessTree(m_pid, true);
}

void VsftpdServer::Thaw()
{
    if (m_pid > 0)
        ThawProcessTree(m_pid, true);
}

void VsftpdServer::Stop()
{
    if (m_pid > 0) {
        // Thawing comes first so that a frozen server can act on SIGTERM. The sessions are listed
        // before the listener stops, while they are still its descendants.
        ThawProcessTree(m_pid, true);
        const std::vector<pid_t> sessions = DescendantsOf(m_pid);
        StopServiceProcess(m_pid, kStopTimeoutMs);
        KillDescendants(sessions, kVsftpd);
        m_pid = -1;
    }
    // Clearing the port keeps IsRunning false after any Stop, even one that follows a partial
    // start.
    m_port = 0;
    m_quota.reset();  // unmounts the quota folder
}

}  // namespace zarnu::test
