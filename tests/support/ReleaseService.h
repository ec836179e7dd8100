#pragma once
// Test fixture for the loopback release service (outside/release-service): starts it as a
// child process on an ephemeral port over a content folder, gives its base URL, sets
// per-path rules and reads its request log; stops it when destroyed.
//
//   zarnu::test::ReleaseService service(Root() + "/content");
//   ASSERT_TRUE(service.IsRunning());
//   service.SetRule("/ProductMaster.xml", Json::Value(...));
//   ... curl service.Url("/ProductMaster.xml") ...
//   auto requests = service.Requests("/ProductMaster.xml");
#include <map>
#include <string>
#include <vector>

#include <json/value.h>
#include <sys/types.h>
#include <wx/string.h>

namespace zarnu::test {

// One request as the service logged it.
struct ServiceRequest {
    long long seq = 0;
    std::string method;
    std::string path;    // decoded URL path without the query
    std::string query;   // raw query text
    std::string target;  // request target as sent
    std::map<std::string, std::string> headers;
    long long bodySize = 0;
    std::string bodyFile;  // saved request body (POST and the like), else empty
    int status = 0;
    std::string range;         // the Range header, if any
    long long bytesSent = -1;  // -1 until the answer is finished
    bool dropped = false;
    bool finished = false;
    Json::Value raw;  // the whole log entry

    // A request as a service's log line holds it (the fields both loopback services write).
    static ServiceRequest FromLogEntry(const Json::Value& entry);

    // Header by name, ignoring case; empty when absent.
    std::string Header(const std::string& name) const;
    // The saved request body.
    std::string Body() const;
};

// Those of the requests that asked for path, in their order.
std::vector<ServiceRequest> RequestsOnPath(std::vector<ServiceRequest> requests, const std::string& path);

class ReleaseService {
public:
    // Starts the service over contentDir. Its files (port, log, rules, saved bodies) go
    // to workDir, by default a fresh folder under the current test root.
    // extraArguments go to the script as they are (for example its signing key).
    explicit ReleaseService(const wxString& contentDir, const wxString& workDir = wxString(),
                            const std::vector<std::string>& extraArguments = {});
    ~ReleaseService();
    ReleaseService(const ReleaseService&) = delete;
    ReleaseService& operator=(const ReleaseService&) = delete;

    bool IsRunning() const;
    int Port() const { return m_port; }
    wxString BaseUrl() const;                  // "http://127.0.0.1:<port>"
    wxString Url(const wxString& path) const;  // base URL + path ("/x" or "x")
    const wxString& ContentDir() const { return m_contentDir; }
    const wxString& WorkDir() const { return m_workDir; }

    // Per-path rules (see release_service.py); the service re-reads them on every request.
    bool SetRules(const Json::Value& rules);
    bool SetRule(const std::string& path, const Json::Value& rule);
    bool ClearRules();

    // The request log, in arrival order; optionally only one path.
    std::vector<ServiceRequest> Requests() const;
    std::vector<ServiceRequest> Requests(const std::string& path) const;
    // Waits (bounded) until the log holds at least count finished requests.
    bool WaitForFinishedRequests(size_t count, int timeoutMs = 10000) const;

    // Stops the service: SIGTERM, a bounded wait, then SIGKILL. Idempotent.
    void Stop();

    // Path of the service script in the source tree.
    static wxString ScriptPath();

private:
    bool Start();

    wxString m_contentDir;
    wxString m_workDir;
    std::vector<std::string> m_extraArguments;
    pid_t m_pid = -1;
    int m_port = 0;
    Json::Value m_rules;
};

}  // namespace zarnu::test
