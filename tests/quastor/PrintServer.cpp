#include "PrintServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <json/reader.h>
#include <json/writer.h>

namespace zarnu::test {
namespace {

constexpr int kStartTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 3000;
constexpr int kOpensslTimeoutMs = 20000;

bool CanConnect(const std::string& address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

// Starts argv with stdin on /dev/null and stdout+stderr into outputFile; the child dies with us.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outputFile)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0)
        ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Waits up to timeoutMs for pid; kills it when the time is up. The exit status, or -1.
int WaitBounded(pid_t pid, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes)
{
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
            return false;
    }
    return ::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool FileExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

bool MakeCertificate(const std::string& folder, const std::string& name, Certificate& made)
{
    made.cert = folder + "/" + name + ".pem";
    made.key = folder + "/" + name + ".key";
    ::mkdir(folder.c_str(), 0700);
    const pid_t pid = Spawn({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", made.key, "-out", made.cert,
                             "-days", "2", "-subj", "/CN=localhost", "-addext",
                             "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"},
                            folder + "/" + name + ".openssl.out");
    return pid > 0 && WaitBounded(pid, kOpensslTimeoutMs) == 0 && FileExists(made.cert) && FileExists(made.key);
}

std::string PrintServer::ScriptPath() { return std::string(ZARNU_SOURCE_DIR) + "/outside/print-server/print_server.py"; }

PrintServer::PrintServer(const std::string& workDir, const Certificate& certificate, const std::string& bindAddress)
    : m_workDir(workDir)
{
    ::mkdir(m_workDir.c_str(), 0700);
    if (!Start(certificate, bindAddress))
        Stop();
}

PrintServer::~PrintServer() { Stop(); }

bool PrintServer::Start(const Certificate& certificate, const std::string& bindAddress)
{
    const std::string portFile = m_workDir + "/port";
    ::unlink(portFile.c_str());
    SetConfig(Json::Value(Json::objectValue));
    m_pid = Spawn({"/usr/bin/python3", ScriptPath(), "--cert", certificate.cert, "--key", certificate.key, "--config",
                   m_workDir + "/config.json", "--log", m_workDir + "/requests.jsonl", "--port-file", portFile,
                   "--bind", bindAddress, "--lifetime", "300"},
                  m_workDir + "/server.out");
    if (m_pid <= 0)
        return false;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;  // it ended: see server.out
            return false;
        }
        const std::string text = ReadFile(portFile);
        if (!text.empty() && text.back() == '\n') {
            m_port = std::atoi(text.c_str());
            if (m_port > 0 && CanConnect(bindAddress, m_port))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void PrintServer::Stop()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        WaitBounded(m_pid, kStopTimeoutMs);
        m_pid = -1;
    }
}

bool PrintServer::SetConfig(const Json::Value& config)
{
    // A new epoch each time, so that answers limited to a route's first requests apply anew.
    Json::Value withEpoch = config;
    withEpoch["epoch"] = ++m_epoch;
    Json::StreamWriterBuilder writer;
    return WriteFileAtomically(m_workDir + "/config.json", Json::writeString(writer, withEpoch));
}

std::vector<Json::Value> PrintServer::Requests() const
{
    std::vector<Json::Value> requests;
    const std::string bytes = ReadFile(m_workDir + "/requests.jsonl");
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            break;
        Json::Value value;
        std::string errors;
        if (reader->parse(bytes.data() + start, bytes.data() + end, &value, &errors))
            requests.push_back(value);
        start = end + 1;
    }
    return requests;
}

std::vector<Json::Value> PrintServer::Requests(const std::string& route) const
{
    std::vector<Json::Value> matching;
    for (const auto& r : Requests())
        if (r["route"].asString() == route)
            matching.push_back(r);
    return matching;
}

std::vector<std::string> PrintServer::Routes() const
{
    std::vector<std::string> routes;
    for (const auto& r : Requests())
        routes.push_back(r["route"].asString());
    return routes;
}

void PrintServer::ClearLog() { ::truncate((m_workDir + "/requests.jsonl").c_str(), 0); }

}  // namespace zarnu::test
