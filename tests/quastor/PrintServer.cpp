/*
 * Runs the loopback print server for tests and gives helpers to make its certificates.
 * WriteFileAtomically, ReadFile and FileExists handle the files the fixture shares with the
 * server. The openssl helpers create certificates for the server to present. PrintServer launches
 * the Python script as a child process, waits for the port file it writes, and stops it. Fixture
 * and server share one work folder: SetConfig replaces config.json with a rename, and Requests
 * parses requests.jsonl line by line. Start writes a first config before launching, so the script
 * has one to read from its first request on.
 */
#include "PrintServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

#include "LoopbackService.h"
#include "TestPaths.h"

namespace zarnu::test {
namespace {

// Bounds on waiting: for the port file after launch, for a stopped server before it is killed, and
// for each openssl run.
constexpr int kStartTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 3000;
constexpr int kOpensslTimeoutMs = 20000;

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes)
{
    // The temporary file sits beside the target, so the rename stays within one folder and
    // replaces the target in one step. A reader sees either the old bytes or the new ones, never a
    // partial file.
    const std::string tmp = path + ".tmp";
    {
        // The inner scope closes and flushes the stream before the rename. A failed write returns
        // false and leaves path untouched.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
            return false;
    }
    return ::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string ReadFile(const std::string& path)
{
    // When the file cannot be opened, its rdbuf gives nothing to the string stream, so the result
    // is empty, just as for an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    // Any stat failure counts as absent, not only a missing file.
    return ::stat(path.c_str(), &st) == 0;
}

bool MakeCertificate(const std::string& folder, const std::string& name, Certificate& made)
{
    // The paths are filled in before openssl runs, so made names both files even when the call
    // fails.
    made.cert = folder + "/" + name + ".pem";
    made.key = folder + "/" + name + ".key";
    ::mkdir(folder.c_str(), 0700);
    const pid_t pid = StartServiceProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", made.key, "-out",
                                           made.cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
                                           "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"},
                                          folder + "/" + name + ".openssl.out");
    // Success needs all of these: a started process, exit code 0 within the openssl bound, and
    // both files on disk.
    return pid > 0 && WaitForServiceExit(pid, kOpensslTimeoutMs) == 0 && FileExists(made.cert) && FileExists(made.key);
}

bool MakeExpiredCertificate(const std::string& folder, const std::string& name, Certificate& made)
{
    // openssl's "ca" command is the one that sets both dates: a one-certificate CA of its own.
    const std::string ca = folder + "/" + name + ".ca";
    ::mkdir(folder.c_str(), 0700);
    ::mkdir(ca.c_str(), 0700);
    made.cert = folder + "/" + name + ".pem";
    made.key = folder + "/" + name + ".key";
    // openssl's ca command needs an index database, even an empty one, and a serial file to number
    // the certificates it issues.
    std::ofstream(ca + "/index.txt").flush();
    std::ofstream(ca + "/serial") << "01\n";
    // A minimal CA config: database, issued-certificate folder and serial all live in the ca
    // folder, the policy asks only for a commonName, and the ext section adds the same
    // subjectAltName as MakeCertificate.
    std::ofstream(ca + "/ca.cnf")
        << "[ca]\ndefault_ca = d\n[d]\ndatabase = " << ca << "/index.txt\nnew_certs_dir = " << ca << "\nserial = " << ca
        << "/serial\ndefault_md = sha256\npolicy = p\n"
        << "[p]\ncommonName = supplied\n[ext]\nsubjectAltName = DNS:localhost,IP:127.0.0.1,IP:::1\n";
    const std::string out = ca + "/openssl.out";
    // First a fresh key and a signing request for CN=localhost.
    pid_t pid = StartServiceProcess({"/usr/bin/openssl", "req", "-new", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", made.key, "-out",
                                     ca + "/req.csr", "-subj", "/CN=localhost"},
                                    out);
    if (pid <= 0 || WaitForServiceExit(pid, kOpensslTimeoutMs) != 0)
        return false;
    // Then the request is signed with its own key, with fixed start and end dates long past.
    // -batch answers every prompt. The log goes to a second file so the first step's log survives.
    pid = StartServiceProcess({"/usr/bin/openssl", "ca", "-batch", "-config", ca + "/ca.cnf", "-selfsign", "-keyfile",
                               made.key, "-in", ca + "/req.csr", "-out", made.cert, "-startdate", "20200101000000Z",
                               "-enddate", "20200201000000Z", "-extensions", "ext", "-notext"},
                              out + "2");
    // The key file is not checked again here, because the first step had to succeed to reach this
    // point.
    return pid > 0 && WaitForServiceExit(pid, kOpensslTimeoutMs) == 0 && FileExists(made.cert);
}

std::string PrintServer::ScriptPath()
{
    return zarnu::test::SourceDir().utf8_string() + "/outside/print-server/print_server.py";
}

PrintServer::PrintServer(const std::string& workDir, const Certificate& certificate, const std::string& bindAddress)
    : m_workDir(workDir)
{
    ::mkdir(m_workDir.c_str(), 0700);
    // A server that did not come up is stopped at once, so the object is left with IsRunning false
    // and no child running.
    if (!Start(certificate, bindAddress))
        Stop();
}

PrintServer::~PrintServer()
{
    Stop();
}

bool PrintServer::Start(const Certificate& certificate, const std::string& bindAddress)
{
    // A port file left by an earlier server in the same folder would be read as this one's port,
    // so it is removed first.
    const std::string portFile = m_workDir + "/port";
    ::unlink(portFile.c_str());
    // Writing the config before launch gives the script an empty answer set with epoch 1 to read.
    SetConfig(Json::Value(Json::objectValue));
    m_pid = StartServiceProcess({"/usr/bin/python3", ScriptPath(), "--cert", certificate.cert, "--key", certificate.key,
                                 "--config", m_workDir + "/config.json", "--log", m_workDir + "/requests.jsonl",
                                 "--port-file", portFile, "--bind", bindAddress, "--lifetime", "300"},
                                m_workDir + "/server.out");
    if (m_pid <= 0)
        return false;
    // A negative result means the child already ended, so m_pid is dropped and Stop will not
    // signal it. Any other non-positive result keeps m_pid, so the constructor's Stop still ends
    // the child.
    const int port = WaitForServicePort(m_pid, portFile, bindAddress, kStartTimeoutMs);
    if (port < 0)
        m_pid = -1;  // it ended: see server.out
    m_port = port > 0 ? port : 0;
    return port > 0;
}

void PrintServer::Stop()
{
    // The m_pid guard makes later calls, such as the destructor's after an explicit Stop, do
    // nothing.
    if (m_pid > 0) {
        StopServiceProcess(m_pid, kStopTimeoutMs);
        m_pid = -1;
    }
}

bool PrintServer::SetConfig(const Json::Value& config)
{
    // A new epoch each time, so that answers limited to a route's first requests apply anew.
    Json::Value withEpoch = config;
    // m_epoch rises with each call. Start's call makes it 1, and a test's first SetConfig makes it
    // 2.
    withEpoch["epoch"] = ++m_epoch;
    Json::StreamWriterBuilder writer;
    return WriteFileAtomically(m_workDir + "/config.json", Json::writeString(writer, withEpoch));
}

std::vector<Json::Value> PrintServer::Requests() const
{
    std::vector<Json::Value> requests;
    // The whole log is read again on every call, so results always reflect the file as it is now.
    const std::string bytes = ReadFile(m_workDir + "/requests.jsonl");
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    size_t start = 0;
    // A last line without its newline is skipped, so a line the server is still writing is never
    // half parsed. Lines that fail to parse are dropped silently.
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
    // Each call re-reads and re-parses the whole log before filtering on the "route" member.
    for (const auto& r : Requests())
        if (r["route"].asString() == route)
            matching.push_back(r);
    return matching;
}

// One entry per logged request, duplicates included, in log order, so tests can compare the exact
// sequence.
std::vector<std::string> PrintServer::Routes() const
{
    std::vector<std::string> routes;
    for (const auto& r : Requests())
        routes.push_back(r["route"].asString());
    return routes;
}

// Empties the log in place instead of deleting it. If the log is missing, truncate fails and
// Requests still returns an empty list.
void PrintServer::ClearLog()
{
    ::truncate((m_workDir + "/requests.jsonl").c_str(), 0);
}

}  // namespace zarnu::test
