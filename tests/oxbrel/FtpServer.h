#pragma once
// Test fixture for the loopback FTP server (outside/ftp-server): starts it on 127.0.0.1 with
// an ephemeral port, a per-test account with its own home folder and a read-only account,
// reads its command log, and stops it (bounded) when destroyed.
//
//   oxbrel::test::FtpServer server;
//   ASSERT_TRUE(server.IsRunning());
//   ... upload as server.User() / server.Password() to server.Address() ...
//   server.Home() + "/crashdumps/external/a1/a1.dmp"
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <wx/string.h>

namespace oxbrel::test {

struct FtpLogEntry {
    std::string user;
    std::string line;       // a command line as received (passwords masked), or empty
    std::string received;   // a stored file's server path, or empty
    bool complete = false;  // for received files: the whole transfer arrived
};

class FtpServer {
public:
    struct Options {
        std::optional<long> dropAfterBytes;    // break off every upload after this many bytes
        long storeShortBytes = 0;              // keep this many bytes fewer, yet confirm the transfer
        std::optional<long> freezeAfterBytes;  // stop the whole server (SIGSTOP) once an upload brought this many
    };

    FtpServer();
    explicit FtpServer(const Options& options);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    bool IsRunning() const { return m_pid > 0 && m_port > 0; }
    int Port() const { return m_port; }
    wxString Address() const;  // "127.0.0.1:<port>", the form of the sender's server setting

    const std::string& User() const { return m_user; }
    const std::string& Password() const { return m_password; }
    wxString Home() const { return m_workDir + "/home"; }
    static std::string ReadOnlyUser() { return "viewer"; }
    const std::string& ReadOnlyPassword() const { return m_readOnlyPassword; }
    wxString ReadOnlyHome() const { return m_workDir + "/readonly-home"; }

    std::vector<FtpLogEntry> Log() const;
    // The command lines received, in order.
    std::vector<std::string> CommandLines() const;

    // True once the server has stopped itself (freezeAfterBytes).
    bool Frozen() const;

    // SIGCONT, SIGTERM, a bounded wait, then SIGKILL. Idempotent.
    void Stop();

    static wxString ScriptPath();

private:
    bool Start(const Options& options);

    wxString m_workDir;
    std::string m_user;
    std::string m_password;
    std::string m_readOnlyPassword;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace oxbrel::test
