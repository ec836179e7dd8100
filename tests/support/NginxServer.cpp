/*
 * Runs nginx as a child process for tests. The constructor first makes a self-signed certificate;
 * Start then picks two loopback ports, writes nginx.conf into the private work folder and launches
 * the master, trying up to five times. Readiness is proven by fetching a generation location whose
 * answer holds a counter and the work folder. Reload raises the counter, rewrites the
 * configuration, sends SIGHUP and waits for the new answer and for the old worker to end. Requests
 * parses the JSON access log that the configured log format writes. Stop ends the master and then
 * any workers left, and zeroes the ports so IsRunning turns false.
 */
#include "NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include <json/reader.h>

#include "LoopbackService.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "platform/Files.h"

namespace zarnu::test {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kGenerationPath = "/.zarnu-generation";
constexpr int kStartAttempts = 5;
constexpr int kStartTimeoutMs = 15000;
constexpr int kReloadTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 5000;
constexpr int kOpensslTimeoutMs = 30000;

// utf8_str returns a temporary conversion; copying it into std::string keeps the bytes past the
// call.
std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// One plain HTTP/1.0 GET on loopback with a short bound; the whole answer, or empty.
std::string FetchLoopback(int port, const std::string& path)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string();
    // A one-second bound on receive and send makes a frozen or absent server end the call instead
    // of blocking it; the read loop stops on timeout, close or error and returns what arrived so
    // far.
    timeval bound{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        // HTTP/1.0 makes nginx close the connection after the answer, which ends the recv loop
        // without reading Content-Length.
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

}  // namespace

namespace nginx {
// For example, ErrorAnswer(503, "add_header Retry-After 7 always;") gives "add_header Retry-After
// 7 always; return 503;", and an empty extra gives just "return 503;".
std::string ErrorAnswer(int status, const std::string& extra)
{
    return extra + (extra.empty() ? "" : " ") + "return " + std::to_string(status) + ";";
}
}  // namespace nginx

// If either step fails, the object is left not running and the cause can be read from ErrorLog().
NginxServer::NginxServer(const wxString& contentDir) : m_contentDir(contentDir), m_workDir(FreshServiceFolder("nginx"))
{
    platform::MakeFolders(m_contentDir);
    platform::MakeFolders(m_workDir + "/tmp");
    if (!MakeCertificate() || !Start())
        Stop();
}

NginxServer::~NginxServer()
{
    Stop();
}

wxString NginxServer::HttpUrl(const wxString& path) const
{
    return wxString::Format("http://127.0.0.1:%d", m_httpPort) + (path.StartsWith("/") ? path : "/" + path);
}

wxString NginxServer::HttpsUrl(const wxString& path) const
{
    return wxString::Format("https://127.0.0.1:%d", m_httpsPort) + (path.StartsWith("/") ? path : "/" + path);
}

bool NginxServer::MakeCertificate()
{
    const std::string work = Utf8(m_workDir);
    return RunToEnd({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", work + "/key.pem", "-out", work + "/cert.pem", "-days", "2", "-subj",
                     "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                    work + "/openssl.out", kOpensslTimeoutMs) == 0;
}

bool NginxServer::WriteConfig()
{
    const std::string work = Utf8(m_workDir);
    std::ostringstream c;
    // daemon off keeps nginx's master as the process that StartServiceProcess started, so m_master
    // is the master's own pid.
    c << "daemon off;\nmaster_process on;\nworker_processes 1;\n"
      << "pid " << work << "/nginx.pid;\n"
      << "error_log " << work << "/error.log info;\n";
    if (::geteuid() == 0)
        c << "user root root;\n";  // the workers read the test's private folders
    c << "events { worker_connections 256; }\n"
      << "http {\n"
      << "  types { text/html html; text/xml xml; text/plain txt; application/json json; }\n"
      << "  default_type application/octet-stream;\n"
      << "  log_format zarnu escape=json '{\"method\":\"$request_method\",\"uri\":\"$uri\",\"status\":$status,"
         "\"range\":\"$http_range\",\"if_range\":\"$http_if_range\",\"accept_encoding\":\"$http_accept_encoding\","
         "\"content_encoding\":\"$sent_http_content_encoding\",\"bytes\":$body_bytes_sent,\"tls\":\"$https\"}';\n"
      << "  access_log " << work << "/access.log zarnu;\n";
    // All temp paths lie under the work folder, so nginx needs no write access to its default
    // locations.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        c << "  " << kind << "_temp_path " << work << "/tmp/" << kind << ";\n";
    // gzip_min_length 0 compresses even tiny bodies of the listed types, so a test sees
    // Content-Encoding gzip on small files too.
    c << "  gzip on; gzip_min_length 0; gzip_vary on;\n"
      << "  gzip_types text/xml application/xml text/plain application/json;\n"
      << "  keepalive_timeout 5s;\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << m_httpPort << ";\n"
      << "    listen 127.0.0.1:" << m_httpsPort << " ssl;\n"
      << "    server_name localhost;\n"
      << "    ssl_certificate " << work << "/cert.pem;\n"
      << "    ssl_certificate_key " << work << "/key.pem;\n"
      << "    root " << Utf8(m_contentDir) << ";\n"
      << "    location = " << kGenerationPath << " { access_log off; default_type text/plain; return 200 \""
      << GenerationAnswer(m_generation) << "\"; }\n";
    // m_locations is a std::map, so the blocks are written sorted by path, one exact-match
    // location each.
    for (const auto& [path, directives] : m_locations)
        c << "    location = " << path << " { " << directives << " }\n";
    c << "  }\n}\n";
    return WriteTextFile(m_workDir + "/nginx.conf", c.str());
}

// The generation's answer names this server's folder: a server of another test that holds the
// port this one could not take answers with its own folder, never as this one.
std::string NginxServer::GenerationAnswer(int generation) const
{
    // For example, generation 2 with work folder /r/nginx-1 answers "2 /r/nginx-1".
    return std::to_string(generation) + " " + Utf8(m_workDir);
}

bool NginxServer::WaitForGeneration(int generation, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The body follows the blank line that ends the headers, so the answer must end with CRLF CRLF
    // plus exactly the expected text, not just contain it.
    const std::string wanted = "\r\n\r\n" + GenerationAnswer(generation);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string answer = FetchLoopback(m_httpPort, kGenerationPath);
        if (answer.rfind("HTTP/1.1 200", 0) == 0 && answer.size() >= wanted.size() &&
            answer.compare(answer.size() - wanted.size(), wanted.size(), wanted) == 0)
            return true;
        // Signal 0 only checks that the master still exists; once it is gone, further waiting
        // cannot succeed.
        if (::kill(m_master, 0) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool NginxServer::Start()
{
    const std::string work = Utf8(m_workDir);
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // A port picked here may be taken before nginx binds it; the failed bind makes the master
        // exit, which waitpid below notices, and the next attempt picks new ports.
        m_httpPort = PickFreePort();
        m_httpsPort = PickFreePort();
        // Two equal ports would make both listen directives use one port, so such a pair is
        // skipped as well.
        if (m_httpPort <= 0 || m_httpsPort <= 0 || m_httpPort == m_httpsPort || !WriteConfig())
            continue;
        m_master = StartServiceProcess(
            {kNginx, "-p", work + "/", "-c", work + "/nginx.conf", "-e", work + "/error.log"}, work + "/nginx.out");
        // A failed spawn would not improve with other ports, so the attempts stop.
        if (m_master <= 0)
            break;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            // Each probe is bounded to 200 ms so the master's exit is checked between probes.
            if (WaitForGeneration(m_generation, 200))
                return true;
            int status = 0;
            if (::waitpid(m_master, &status, WNOHANG) == m_master) {
                m_master = -1;  // a port taken meanwhile, or a broken configuration (see error.log)
                break;
            }
        }
        // The master is still alive but never answered before the deadline, so it is stopped
        // before the next attempt.
        if (m_master > 0) {
            StopServiceProcess(m_master, kStopTimeoutMs);
            m_master = -1;
        }
    }
    // Zero ports keep IsRunning false once every attempt has failed.
    m_httpPort = m_httpsPort = 0;
    return false;
}

void NginxServer::SetLocation(const std::string& path, const std::string& directives)
{
    m_locations[path] = directives;
}

void NginxServer::ClearLocation(const std::string& path)
{
    m_locations.erase(path);
}

bool NginxServer::Reload()
{
    if (!IsRunning())
        return false;
    // The counter is raised before writing, so the new configuration answers a value the old
    // workers cannot give.
    ++m_generation;
    if (!WriteConfig())
        return false;
    // Taken before the signal, this deadline bounds the wait for the old worker below; the
    // generation wait has its own bound of the same length.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReloadTimeoutMs);
    ::kill(m_master, SIGHUP);
    if (!WaitForGeneration(m_generation, kReloadTimeoutMs))
        return false;
    // The old worker may still take a connection until it has heard that it must go: the
    // new settings hold only once it has ended (one worker is configured).
    while (DescendantsOf(m_master).size() > 1) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void NginxServer::Freeze()
{
    if (m_master > 0)
        FreezeProcessTree(m_master, false);
}

void NginxServer::Thaw()
{
    if (m_master > 0)
        ThawProcessTree(m_master, false);
}

std::vector<NginxRequest> NginxServer::Requests() const
{
    std::vector<NginxRequest> requests;
    std::istringstream lines(ReadTextFile(m_workDir + "/access.log"));
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string line;
    while (std::getline(lines, line)) {
        Json::Value v;
        std::string errors;
        if (!reader->parse(line.data(), line.data() + line.size(), &v, &errors) || !v.isObject())
            continue;  // a line still being written
        NginxRequest r;
        // Missing members fall back to an empty string or zero.
        r.method = v.get("method", "").asString();
        r.uri = v.get("uri", "").asString();
        r.status = v.get("status", 0).asInt();
        r.range = v.get("range", "").asString();
        r.ifRange = v.get("if_range", "").asString();
        r.acceptEncoding = v.get("accept_encoding", "").asString();
        r.contentEncoding = v.get("content_encoding", "").asString();
        r.bytesSent = v.get("bytes", 0).asInt64();
        // nginx's $https is "on" for TLS connections and empty otherwise.
        r.tls = v.get("tls", "").asString() == "on";
        requests.push_back(r);
    }
    return requests;
}

std::vector<NginxRequest> NginxServer::Requests(const std::string& uri) const
{
    std::vector<NginxRequest> all = Requests();
    // Only exact matches are kept, against the uri as logged, which leaves out the query.
    all.erase(std::remove_if(all.begin(), all.end(), [&](const NginxRequest& r) { return r.uri != uri; }), all.end());
    return all;
}

bool NginxServer::WaitForRequests(size_t count, int timeoutMs) const
{
    // Polls every 10 ms, re-reading and re-parsing the whole log on each poll.
    return WaitUntil([&] { return Requests().size() >= count; }, timeoutMs, std::chrono::milliseconds(10));
}

std::string NginxServer::ErrorLog() const
{
    // Joins all three so a failure in openssl, in nginx's startup output or in its error log shows
    // up in one text.
    return ReadTextFile(m_workDir + "/error.log") + ReadTextFile(m_workDir + "/nginx.out") +
           ReadTextFile(m_workDir + "/openssl.out");
}

void NginxServer::Stop()
{
    if (m_master <= 0)
        return;
    // Stopped processes keep a pending SIGTERM until SIGCONT, so the tree is thawed first to let
    // frozen workers end.
    ThawProcessTree(m_master, true);
    // The workers are listed before the master goes, since once it has ended they may no longer be
    // found as its descendants; KillDescendants then ends any that remain.
    const std::vector<pid_t> workers = DescendantsOf(m_master);
    StopServiceProcess(m_master, kStopTimeoutMs);
    KillDescendants(workers, kNginx);
    m_master = -1;
    m_httpPort = m_httpsPort = 0;
}

}  // namespace zarnu::test
