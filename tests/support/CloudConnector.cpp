/*
 * Runs the connector script as a child service and talks to it only through files in a fresh work
 * folder. Those files are a state file that SetState writes whole and State reads back, a request
 * log read by Requests, a ready file that gives the port, and for the token service a port file
 * and a certificate folder. The constructor and Restart call Start, and a failed start is followed
 * by Stop. After a failure m_pid is -1 or the ports are 0, which makes IsRunning false.
 */
#include "CloudConnector.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

#include <json/reader.h>
#include <json/writer.h>

#include "LoopbackService.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Files.h"
#include "platform/Root.h"

namespace zarnu::test {
namespace {

constexpr int kStartTimeoutMs = 20000;  // a first start may make the certificate
constexpr int kStopTimeoutMs = 5000;

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// Any parse error or non-object text gives an empty object, so a half-written state file or log
// line reads as empty; for example "[1]" gives {}.
Json::Value ParseObject(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors) || !value.isObject())
        return Json::Value(Json::objectValue);
    return value;
}

}  // namespace

CloudConnector::CloudConnector(Services services, const Json::Value& state)
    : m_services(services), m_workDir(FreshServiceFolder("cloud-connector"))
{
    platform::MakeFolders(m_workDir);
    // The state file is written before the start so that the script reads it at launch.
    SetState(state.isObject() ? state : Json::Value(Json::objectValue));
    // Start can fail with the process still alive, for example when the token port cannot be
    // reached, so Stop ends it.
    if (!Start())
        Stop();
}

CloudConnector::~CloudConnector()
{
    Stop();
}

wxString CloudConnector::ScriptPath()
{
    return SourceDir() + "/outside/cloud-connector/cloud_connector.py";
}

wxString CloudConnector::PortFilePath()
{
    return platform::KnownFolderPath(platform::KnownFolder::RoamingAppData) + "/ZarnuAppsCloudConnector/webserverport";
}

bool CloudConnector::Start()
{
    const wxString readyFile = m_workDir + "/ready";
    const wxString tokenPortFile = m_workDir + "/token-port";
    ::unlink(readyFile.utf8_str());
    ::unlink(tokenPortFile.utf8_str());
    std::vector<std::string> args = {
        "/usr/bin/python3",
        Utf8(ScriptPath()),
        "--port-file",
        Utf8(PortFilePath()),
        "--ready-file",
        Utf8(readyFile),
        "--state",
        Utf8(m_workDir + "/state.json"),
        "--log",
        Utf8(m_workDir + "/requests.jsonl"),
    };
    if (m_services == WithTokenService) {
        args.insert(args.end(), {"--token-port-file", Utf8(tokenPortFile), "--make-cert", Utf8(m_workDir + "/cert")});
    }
    m_pid = StartServiceProcess(args, Utf8(m_workDir + "/service.out"));
    if (m_pid <= 0) {
        m_pid = -1;
        return false;
    }
    const int port = WaitForServicePort(m_pid, Utf8(readyFile), "127.0.0.1", kStartTimeoutMs);
    // A zero result keeps the pid, so Stop still ends the process; only a negative one drops it.
    if (port < 0)
        m_pid = -1;  // it ended: see service.out
    m_port = port > 0 ? port : 0;
    m_tokenPort = 0;
    if (m_port > 0 && m_services == WithTokenService) {
        // atoi gives 0 for a missing or empty file, which the check below rejects.
        m_tokenPort = std::atoi(ReadTextFile(tokenPortFile).c_str());
        if (m_tokenPort <= 0 || !CanConnect("127.0.0.1", m_tokenPort))
            return false;
    }
    return m_port > 0;
}

bool CloudConnector::IsRunning() const
{
    // The token port counts only with WithTokenService.
    return m_pid > 0 && m_port > 0 && (m_services == ConnectorOnly || m_tokenPort > 0);
}

wxString CloudConnector::TokenHost() const
{
    return wxString::Format("127.0.0.1:%d", m_tokenPort);
}

wxString CloudConnector::CertificatePath() const
{
    return m_workDir + "/cert/cloud.pem";
}

Json::Value CloudConnector::State() const
{
    return ParseObject(ReadTextFile(m_workDir + "/state.json"));
}

bool CloudConnector::SetState(const Json::Value& state)
{
    Json::StreamWriterBuilder writer;
    return platform::AtomicWriteFile(m_workDir + "/state.json", Json::writeString(writer, state));
}

bool CloudConnector::SetStateValue(const std::string& key, const Json::Value& value)
{
    // Read, change, write: an unreadable file starts from an empty object, so only the new key
    // survives.
    Json::Value state = State();
    state[key] = value;
    return SetState(state);
}

bool CloudConnector::SetRule(const std::string& path, const Json::Value& rule)
{
    Json::Value state = State();
    // Creates the "rules" object when the state has none.
    state["rules"][path] = rule;
    return SetState(state);
}

std::vector<ServiceRequest> CloudConnector::Requests() const
{
    std::vector<ServiceRequest> requests;
    const std::string bytes = ReadTextFile(m_workDir + "/requests.jsonl");
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            break;  // a line still being written
        const Json::Value value = ParseObject(bytes.substr(start, end - start));
        // Lines that did not parse give an empty object and are skipped.
        if (!value.empty()) {
            // The connector logs a request once it has answered (or dropped) it.
            ServiceRequest r = ServiceRequest::FromLogEntry(value);
            r.dropped = value.get("dropped", false).asBool();
            r.finished = true;
            requests.push_back(r);
        }
        start = end + 1;
    }
    // The log is in answer order, so a slow request with seq 1 that is logged after seq 2 is put
    // first again.
    std::sort(requests.begin(), requests.end(),
              [](const ServiceRequest& a, const ServiceRequest& b) { return a.seq < b.seq; });
    return requests;
}

std::vector<ServiceRequest> CloudConnector::Requests(const std::string& path) const
{
    return RequestsOnPath(Requests(), path);
}

void CloudConnector::Stop()
{
    // A second call, or a call after a failed start that dropped the pid, does nothing.
    if (m_pid <= 0)
        return;
    StopServiceProcess(m_pid, kStopTimeoutMs);
    m_pid = -1;
    m_port = 0;
    m_tokenPort = 0;
}

bool CloudConnector::Restart()
{
    Stop();
    if (Start())
        return true;
    Stop();
    return false;
}

}  // namespace zarnu::test
