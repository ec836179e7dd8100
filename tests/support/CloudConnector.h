#pragma once
// Test fixture for the cloud connector stand-in (outside/cloud-connector): starts it as a
// child process on an ephemeral port, so that it writes its port into the connector's port
// file of the current test root (the interactive user's roaming application-data folder),
// optionally with the cloud token service over HTTPS; sets its state and rules and reads
// its request log; stops it when destroyed.
//
//   zarnu::test::CloudConnector connector;               // connector only
//   zarnu::test::CloudConnector cloud(CloudConnector::WithTokenService);
//   ASSERT_TRUE(connector.IsRunning());
//   connector.SetState({{"signed_in", true}});
//   connector.SetRule("/api/v1/qivtokencheck", rule);  // failures, slow or malformed answers
//   auto requests = connector.Requests("/api/v1/qivlogin");
#include <string>
#include <vector>

#include <json/value.h>
#include <sys/types.h>
#include <wx/string.h>

#include "ReleaseService.h"  // ServiceRequest

namespace zarnu::test {

class CloudConnector {
public:
    enum Services { ConnectorOnly, WithTokenService };

    // Starts the stand-in with the given state (merged over its defaults; see the script).
    // Its files (ready file, state, log, certificate) go to a fresh folder of the test root.
    explicit CloudConnector(Services services = ConnectorOnly,
                            const Json::Value& state = Json::Value(Json::objectValue));
    ~CloudConnector();
    CloudConnector(const CloudConnector&) = delete;
    CloudConnector& operator=(const CloudConnector&) = delete;

    bool IsRunning() const;
    int Port() const { return m_port; }
    // The token service's port, 0 without it; its host text "127.0.0.1:<port>".
    int TokenPort() const { return m_tokenPort; }
    wxString TokenHost() const;
    // The certificate the token service presents (a self-signed one, for curl's CA bundle).
    wxString CertificatePath() const;
    const wxString& WorkDir() const { return m_workDir; }

    // The state file as the service sees it, and writing it (atomically) as a whole or one key.
    Json::Value State() const;
    bool SetState(const Json::Value& state);
    bool SetStateValue(const std::string& key, const Json::Value& value);
    // A rule (or a list of rules) for one path; see the script for the keys.
    bool SetRule(const std::string& path, const Json::Value& rule);

    // The request log in arrival order, optionally of one path.
    std::vector<ServiceRequest> Requests() const;
    std::vector<ServiceRequest> Requests(const std::string& path) const;

    // Stops the service (SIGTERM, a bounded wait, then SIGKILL); the port file stays.
    void Stop();
    // Starts it again: a new port, written into the port file.
    bool Restart();

    // <roaming application data>/ZarnuAppsCloudConnector/webserverport of the test root.
    static wxString PortFilePath();
    static wxString ScriptPath();

private:
    bool Start();

    Services m_services;
    wxString m_workDir;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_tokenPort = 0;
};

}  // namespace zarnu::test
