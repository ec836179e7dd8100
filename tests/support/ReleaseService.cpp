/*
 * Runs the release service script as a child process and reads back what it logged. Start empties
 * the rules, launches python3 with every file path inside the work folder, then waits for the
 * script to write its port; Stop ends the child and clears pid and port. Rules are kept in memory
 * and rewritten whole on each change. Requests parses the JSON-lines log: a request line becomes a
 * ServiceRequest, and a later "finished" line with the same seq completes it.
 */
#include "ReleaseService.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <json/reader.h>
#include <json/writer.h>
#include <wx/filename.h>

#include "LoopbackService.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "platform/Files.h"

namespace zarnu::test {
namespace {

// Bounds, in milliseconds, on waiting for a started service to report its port and for a stopped
// one to end.
constexpr int kStartTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 5000;

std::string ToLower(std::string text)
{
    // Each char goes through unsigned char first, since std::tolower is undefined for negative
    // values other than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

ServiceRequest ServiceRequest::FromLogEntry(const Json::Value& value)
{
    ServiceRequest r;
    r.raw = value;
    // Absent fields take the defaults given here: 0 for numbers and empty text, so a log line
    // without "seq" matches seq 0.
    r.seq = value.get("seq", 0).asInt64();
    r.method = value.get("method", "").asString();
    r.path = value.get("path", "").asString();
    r.query = value.get("query", "").asString();
    r.target = value.get("target", "").asString();
    const Json::Value& headers = value["headers"];
    if (headers.isObject())
        for (const auto& name : headers.getMemberNames())
            r.headers[name] = headers[name].asString();
    r.bodySize = value.get("body_size", 0).asInt64();
    r.bodyFile = value.get("body_file", "").asString();
    r.status = value.get("status", 0).asInt();
    r.range = value.get("range", "").asString();
    return r;
}

std::vector<ServiceRequest> RequestsOnPath(std::vector<ServiceRequest> requests, const std::string& path)
{
    // std::remove_if keeps the survivors in their relative order, so arrival order is preserved.
    requests.erase(
        std::remove_if(requests.begin(), requests.end(), [&](const ServiceRequest& r) { return r.path != path; }),
        requests.end());
    return requests;
}

std::string ServiceRequest::Header(const std::string& name) const
{
    // Both sides are lowercased, so "range" finds "Range"; when two stored names differ only in
    // case, the one sorting first in the map (uppercase bytes sort before lowercase) is returned.
    const std::string wanted = ToLower(name);
    for (const auto& [key, value] : headers)
        if (ToLower(key) == wanted)
            return value;
    return std::string();
}

std::string ServiceRequest::Body() const
{
    return bodyFile.empty() ? std::string() : ReadTextFile(wxString::FromUTF8(bodyFile));
}

ReleaseService::ReleaseService(const wxString& contentDir, const wxString& workDir,
                               const std::vector<std::string>& extraArguments)
    : m_contentDir(contentDir), m_workDir(workDir.empty() ? FreshServiceFolder("release-service") : workDir),
      m_extraArguments(extraArguments), m_rules(Json::objectValue)
{
    // A child that is still running but never reported a port keeps a positive pid here, so Stop
    // ends it; one that already exited has pid -1 and Stop does nothing.
    if (!Start())
        Stop();
}

ReleaseService::~ReleaseService()
{
    Stop();
}

wxString ReleaseService::ScriptPath()
{
    return SourceDir() + "/outside/release-service/release_service.py";
}

bool ReleaseService::Start()
{
    platform::MakeFolders(m_workDir);
    platform::MakeFolders(m_contentDir);
    const wxString portFile = m_workDir + "/port";
    ::unlink(portFile.utf8_str());
    WriteTextFile(m_workDir + "/rules.json", "{}");

    std::vector<std::string> args = {
        "/usr/bin/python3",
        std::string(ScriptPath().utf8_str()),
        "--content",
        std::string(m_contentDir.utf8_str()),
        "--port-file",
        std::string(portFile.utf8_str()),
        "--log",
        std::string((m_workDir + "/requests.jsonl").utf8_str()),
        "--rules",
        std::string((m_workDir + "/rules.json").utf8_str()),
        "--posts",
        std::string((m_workDir + "/posts").utf8_str()),
    };
    // Extra arguments come after the fixed ones.
    args.insert(args.end(), m_extraArguments.begin(), m_extraArguments.end());
    m_pid = StartServiceProcess(args, std::string((m_workDir + "/service.out").utf8_str()));
    if (m_pid <= 0) {
        m_pid = -1;
        return false;
    }
    const int port = WaitForServicePort(m_pid, std::string(portFile.utf8_str()), "127.0.0.1", kStartTimeoutMs);
    // A negative port means the child ended; zero leaves the pid set so that Stop can still end
    // it.
    if (port < 0)
        m_pid = -1;  // it ended: bad arguments or a broken script (see service.out)
    m_port = port > 0 ? port : 0;
    return port > 0;
}

bool ReleaseService::IsRunning() const
{
    return m_pid > 0 && m_port > 0;
}

wxString ReleaseService::BaseUrl() const
{
    return wxString::Format("http://127.0.0.1:%d", m_port);
}

wxString ReleaseService::Url(const wxString& path) const
{
    return BaseUrl() + (path.StartsWith("/") ? path : "/" + path);
}

bool ReleaseService::SetRules(const Json::Value& rules)
{
    // The in-memory rules change even when the write fails; SetRule builds on them, so
    // SetRule("/a") then SetRule("/b") keeps both paths.
    m_rules = rules;
    Json::StreamWriterBuilder writer;
    return platform::AtomicWriteFile(m_workDir + "/rules.json", Json::writeString(writer, m_rules));
}

bool ReleaseService::SetRule(const std::string& path, const Json::Value& rule)
{
    Json::Value rules = m_rules;
    rules[path] = rule;
    return SetRules(rules);
}

bool ReleaseService::ClearRules()
{
    return SetRules(Json::Value(Json::objectValue));
}

std::vector<ServiceRequest> ReleaseService::Requests() const
{
    std::vector<ServiceRequest> requests;
    const std::string bytes = ReadTextFile(m_workDir + "/requests.jsonl");
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        // Text after the last newline is skipped until its line is complete.
        if (end == std::string::npos)
            break;  // a line still being written
        Json::Value value;
        std::string errors;
        if (reader->parse(bytes.data() + start, bytes.data() + end, &value, &errors) && value.isObject()) {
            // A finished line updates every earlier request with its seq and merges all its fields
            // into raw; with no earlier match it is dropped, and lines that fail to parse are
            // skipped.
            if (value.get("finished", false).asBool()) {
                const long long seq = value.get("seq", 0).asInt64();
                for (auto& r : requests) {
                    if (r.seq != seq)
                        continue;
                    r.finished = true;
                    r.bytesSent = value.get("bytes_sent", -1).asInt64();
                    r.dropped = value.get("dropped", false).asBool();
                    for (const auto& name : value.getMemberNames())
                        r.raw[name] = value[name];
                }
            } else {
                requests.push_back(ServiceRequest::FromLogEntry(value));
            }
        }
        start = end + 1;
    }
    return requests;
}

std::vector<ServiceRequest> ReleaseService::Requests(const std::string& path) const
{
    return RequestsOnPath(Requests(), path);
}

bool ReleaseService::WaitForFinishedRequests(size_t count, int timeoutMs) const
{
    return WaitUntil(
        [&] {
            // Each poll re-reads and re-parses the whole log, every 10 ms until the timeout.
            const auto requests = Requests();
            return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                                     [](const ServiceRequest& r) { return r.finished; })) >= count;
        },
        timeoutMs, std::chrono::milliseconds(10));
}

void ReleaseService::Stop()
{
    // Without a live child Stop returns at once, so the constructor and destructor can both call
    // it.
    if (m_pid <= 0)
        return;
    StopServiceProcess(m_pid, kStopTimeoutMs);
    m_pid = -1;
    m_port = 0;
}

}  // namespace zarnu::test
