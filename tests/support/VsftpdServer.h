#pragma once
// Debian's vsftpd as a child process of the test: anonymous FTP on a private loopback port,
// with its configuration, log and folders in a private folder. Anonymous users may create
// folders and upload into one writable folder below the (read-only) anonymous root; that
// folder can be a tiny tmpfs of its own (a full disk: root only), and the whole server can be
// frozen (SIGSTOP: connections stay open, nothing is read or answered). Stopped (bounded)
// when destroyed.
//
//   zarnu::test::VsftpdServer::Options options;
//   options.writableFolder = "crashdumps";
//   options.quotaBytes = 16 * 1024;           // uploads beyond this fail with "disk full"
//   zarnu::test::VsftpdServer ftp(options);
//   ASSERT_TRUE(ftp.IsRunning()) << ftp.Log();
//   ... upload as "anonymous" to ftp.Address() into "/crashdumps/..." ...
//   ftp.WritableDir() + "/external/a1.dmp"
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>
#include <wx/string.h>

#include "ScratchMount.h"

namespace zarnu::test {

class VsftpdServer {
public:
    struct Options {
        std::string writableFolder = "upload";  // below the anonymous root
        long quotaBytes = 0;                    // > 0: the writable folder is a tmpfs of this size (needs root)
    };

    VsftpdServer();
    explicit VsftpdServer(const Options& options);
    ~VsftpdServer();
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    bool IsRunning() const { return m_pid > 0 && m_port > 0; }
    // Why it does not run (e.g. a quota without root), when it does not.
    const std::string& Problem() const { return m_problem; }
    int Port() const { return m_port; }
    wxString Address() const;  // "127.0.0.1:<port>"
    static std::string User() { return "anonymous"; }
    static std::string Password() { return "crash@example.com"; }

    wxString AnonymousRoot() const { return m_workDir + "/ftp"; }
    wxString WritableDir() const { return AnonymousRoot() + "/" + wxString::FromUTF8(m_options.writableFolder); }
    const wxString& WorkDir() const { return m_workDir; }

    // The server's protocol log (commands and answers) and its start-up output.
    std::string Log() const;
    // The FTP commands received, in order (e.g. "STOR a1.dmp"), without the PASS argument.
    std::vector<std::string> Commands() const;

    // SIGSTOP to the listener and every session; Thaw() lets them go on.
    void Freeze();
    void Thaw();

    // SIGCONT, SIGTERM, a bounded wait, then SIGKILL, sessions included; unmounts the quota
    // folder. Idempotent.
    void Stop();

private:
    bool Prepare();
    bool Start();

    Options m_options;
    wxString m_workDir;
    std::string m_problem;
    std::unique_ptr<ScratchMount> m_quota;  // the writable folder's tmpfs, with a quota
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace zarnu::test
