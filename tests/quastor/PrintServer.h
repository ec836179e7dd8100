#pragma once
// Test fixture for the loopback print server (outside/print-server): makes its certificate
// with openssl, starts it as a child on an ephemeral port, writes its answers (config),
// reads its request log, and stops it, bounded in time, when destroyed.
#include <string>
#include <vector>

#include <json/value.h>
#include <sys/types.h>

namespace zarnu::test {

// A self-signed certificate and key made by openssl in folder (name.pem, name.key).
struct Certificate {
    std::string cert;
    std::string key;
};
bool MakeCertificate(const std::string& folder, const std::string& name, Certificate& made);
// The same with dates long past (valid for January 2020 only).
bool MakeExpiredCertificate(const std::string& folder, const std::string& name, Certificate& made);

class PrintServer {
public:
    // Files (config, log, port) go to workDir.
    PrintServer(const std::string& workDir, const Certificate& certificate,
                const std::string& bindAddress = "127.0.0.1");
    ~PrintServer();
    PrintServer(const PrintServer&) = delete;
    PrintServer& operator=(const PrintServer&) = delete;

    bool IsRunning() const { return m_pid > 0 && m_port > 0; }
    int Port() const { return m_port; }

    // The server re-reads its config on every request; each call starts a new epoch
    // (see "times" in print_server.py).
    bool SetConfig(const Json::Value& config);
    // The request log in arrival order (one JSON object per request).
    std::vector<Json::Value> Requests() const;
    std::vector<Json::Value> Requests(const std::string& route) const;
    std::vector<std::string> Routes() const;
    void ClearLog();

    // SIGTERM, a bounded wait, then SIGKILL. Idempotent.
    void Stop();

    static std::string ScriptPath();

private:
    bool Start(const Certificate& certificate, const std::string& bindAddress);

    std::string m_workDir;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_epoch = 0;
};

// Writes bytes to path through a temporary file and a rename.
bool WriteFileAtomically(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);  // empty when missing
bool FileExists(const std::string& path);

}  // namespace zarnu::test
