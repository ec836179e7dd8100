#pragma once
// Debian's nginx as a child process of the test: HTTP and HTTPS on loopback ports of its
// own, over a content folder, with its configuration, logs, certificate and temp folders in
// a private folder. Real byte ranges, ETag / Last-Modified and If-Range, gzip, limit_rate;
// per-path configuration (error answers, redirects, ranges switched off, a slower rate)
// that a reload changes while it runs; and a frozen worker (SIGSTOP) that keeps its
// connections open but never answers. Stopped (bounded) when destroyed.
//
//   zarnu::test::NginxServer nginx(Root() + "/www");
//   ASSERT_TRUE(nginx.IsRunning()) << nginx.ErrorLog();
//   nginx.SetLocation("/pkg.bin", "limit_rate 20k;");
//   nginx.SetLocation("/gone.bin", nginx::ErrorAnswer(503, "add_header Retry-After 7 always;"));
//   ASSERT_TRUE(nginx.Reload());
//   ... curl --cacert nginx.CertificateFile() nginx.HttpsUrl("/pkg.bin") ...
//   nginx.Freeze(); ... nginx.Thaw();
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>
#include <wx/string.h>

namespace zarnu::test {

// One request as nginx logged it when its answer ended.
struct NginxRequest {
    std::string method;
    std::string uri;  // the path without the query
    int status = 0;
    std::string range;    // the Range header sent, or empty
    std::string ifRange;  // the If-Range header sent, or empty
    std::string acceptEncoding;
    std::string contentEncoding;  // of the answer ("gzip" when compressed)
    long long bytesSent = 0;      // body bytes
    bool tls = false;
};

class NginxServer {
public:
    // Starts nginx over contentDir; its own files go to a fresh folder under the test root.
    explicit NginxServer(const wxString& contentDir);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool IsRunning() const { return m_master > 0 && m_httpPort > 0; }
    int HttpPort() const { return m_httpPort; }
    int HttpsPort() const { return m_httpsPort; }
    wxString HttpUrl(const wxString& path) const;   // http://127.0.0.1:<port><path>
    wxString HttpsUrl(const wxString& path) const;  // https://localhost:<tls port><path>
    const wxString& ContentDir() const { return m_contentDir; }
    const wxString& WorkDir() const { return m_workDir; }

    // The self-signed certificate the HTTPS side presents (for localhost and 127.0.0.1): the
    // CA bundle a client must be given to trust it.
    wxString CertificateFile() const { return m_workDir + "/cert.pem"; }

    // Directives for an exact path ("location = <path> { ... }"), e.g. "return 503;",
    // "max_ranges 0;", "limit_rate 2k;". Takes effect with the next Reload().
    void SetLocation(const std::string& path, const std::string& directives);
    void ClearLocation(const std::string& path);
    // Rewrites the configuration and reloads it; returns once the new workers answer.
    bool Reload();

    // SIGSTOP to the workers (the master keeps the listening sockets, so connections are
    // accepted by the kernel and then nothing happens); Thaw() lets them go on.
    void Freeze();
    void Thaw();

    // The access log, in the order the answers ended; optionally one path only.
    std::vector<NginxRequest> Requests() const;
    std::vector<NginxRequest> Requests(const std::string& uri) const;
    // Waits (bounded) until the log holds at least count answers.
    bool WaitForRequests(size_t count, int timeoutMs = 10000) const;
    std::string ErrorLog() const;

    // SIGCONT, SIGTERM (fast shutdown), a bounded wait, then SIGKILL, workers included. Idempotent.
    void Stop();

private:
    bool MakeCertificate();
    bool WriteConfig();
    bool Start();
    bool WaitForGeneration(int generation, int timeoutMs) const;
    std::string GenerationAnswer(int generation) const;

    wxString m_contentDir;
    wxString m_workDir;
    std::map<std::string, std::string> m_locations;
    pid_t m_master = -1;
    int m_httpPort = 0;
    int m_httpsPort = 0;
    int m_generation = 0;
};

namespace nginx {
// An error answer with extra directives (headers): "add_header X y always; return <status>;".
std::string ErrorAnswer(int status, const std::string& extra = std::string());
}  // namespace nginx

}  // namespace zarnu::test
