// The report upload against a real FTP server on the loopback interface: the remote
// folders it writes to, whole files of every size, files kept whenever the server did not
// confirm them, and no command smuggled in through a name.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/filename.h>

#include "FilesCreatorUtil.h"
#include "FtpServer.h"
#include "VsftpdServer.h"
#include "LaunchArguments.h"
#include "ReportTestSupport.h"
#include "ReportUploader.h"
#include "ScratchMount.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "platform/Files.h"

namespace {

using oxbrel::test::Documents;
using oxbrel::test::FtpServer;
using zarnu::test::Root;

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

bool Write(const wxString& path, const std::string& bytes)
{
    platform::MakeFolders(wxFileName(path).GetPath());
    return zarnu::test::WriteTextFile(path, bytes);
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class OxbrelUpload : public ::testing::Test {
public:
    struct Setup {
        wxString dumpName = "a1.dmp";
        std::string dumpBytes = "MDMP crash dump bytes";
        std::string user;      // empty: the server's per-test account
        std::string password;  // empty: its password
        std::string server;    // empty: the fixture's address
        std::string domains = "[\"" + oxbrel::test::kUnresolvableHost + "\"]";
        bool saveLogs = true;
        std::string timeout = "10s";
        long sparseDumpBytes = 0;  // > 0: the dump is a sparse file of this size instead
    };

protected:
    void StartServer(const FtpServer::Options& options = FtpServer::Options())
    {
        m_server = std::make_unique<FtpServer>(options);
        ASSERT_TRUE(m_server->IsRunning()) << "cannot start the FTP server";
        ASSERT_TRUE(platform::MakeFolders(m_server->Home() + "/crashdumps"));
    }

public:
    const wxString& Dump() const { return m_dump; }

    void Place(const Setup& setup)
    {
        m_dump = Root() + "/dumps/" + setup.dumpName;
        ASSERT_TRUE(Write(m_dump, setup.dumpBytes));
        if (setup.sparseDumpBytes > 0) {
            ASSERT_EQ(::truncate(m_dump.utf8_str(), setup.sparseDumpBytes), 0);
        }
        ASSERT_TRUE(Write(Root() + "/logs/app.log", "log line\n"));
        Documents documents;
        documents.ftpInfo =
            oxbrel::test::FtpInfo(setup.server.empty() ? Utf8(m_server->Address()) : setup.server,
                                  setup.user.empty() ? m_server->User() : setup.user,
                                  setup.password.empty() ? m_server->Password() : setup.password, setup.timeout);
        documents.applicationInfo = std::string(R"([{"appname": "tool", "title": "Tool", "savelogs": ")") +
                                    (setup.saveLogs ? "yes" : "no") + R"(",
            "logslocations": {"windows": [{"name": "App", "location": ")" +
                                    Utf8(Root() + "/logs") + R"("}]}}])";
        documents.config = R"({"domainURL": )" + setup.domains + "}";
        oxbrel::test::PlaceDocuments(documents, m_dump, "/opt/Zarnu/tool");
    }

protected:
    // Sends as the panel does and runs the event loop until the completion step has run.
    void Send(const wxString& comments = "it broke", const wxString& email = "me@example.com")
    {
        bool completed = false;
        ReportUploader& uploader = ReportUploader::GetInstance();
        uploader.Init(comments, email);
        uploader.StartUploadThread();
        uploader.SetOnCompleted([&completed] { completed = true; });
        ASSERT_TRUE(zarnu::test::RunEventLoopUntil([&] { return completed; }, 60000)) << "the completion never ran";
    }

    void SendWithoutConnection(const std::string& server, const std::string& password);

    wxString Remote(const wxString& relative) const { return m_server->Home() + "/crashdumps/" + relative; }

    std::unique_ptr<FtpServer> m_server;
    wxString m_dump;
};

TEST_F(OxbrelUpload, ExternalReportArrivesInTheDumpsFolder)
{
    StartServer();
    Place(Setup());
    Send();
    EXPECT_EQ(ReportUploader::GetInstance().GetCrashType(), "External");

    EXPECT_EQ(zarnu::test::ReadTextFile(Remote("external/a1/a1.dmp")), "MDMP crash dump bytes");
    const Json::Value xml = oxbrel::test::ReadXml(Remote("external/a1/a1.xml"));
    ASSERT_TRUE(xml.isObject());
    ASSERT_EQ(xml["children"].size(), 3u);
    const Json::Value& userData = xml["children"][2];
    EXPECT_EQ(userData["tag"].asString(), "UserData");
    EXPECT_EQ(userData["attrib"][0][1].asString(), "me@example.com");
    EXPECT_EQ(userData["attrib"][1][1].asString(), "it broke");
    EXPECT_EQ(userData["attrib"][2][1].asString(), "00155d4a2b01");
    EXPECT_EQ(userData["attrib"][3][1].asString(), "External");
    const Json::Value zip = oxbrel::test::ReadZip(Remote("external/a1/a1.zip"));
    ASSERT_TRUE(zip.isObject());
    EXPECT_EQ(oxbrel::test::ZipNames(zip), std::vector<std::string>{"Logs/App/app.log"});

    for (const wxString& local : {m_dump, Root() + "/dumps/a1.xml", Root() + "/dumps/a1.zip"})
        EXPECT_FALSE(wxFileName::FileExists(local)) << Utf8(local) << " is deleted once the server holds it";

    const std::vector<std::string> lines = m_server->CommandLines();
    const std::vector<std::string> expected = {"CWD /crashdumps/external",
                                               "MKD /crashdumps/external/",
                                               "MKD /crashdumps/external/a1",
                                               "STOR /crashdumps/external/a1/a1.dmp",
                                               "STOR /crashdumps/external/a1/a1.xml",
                                               "STOR /crashdumps/external/a1/a1.zip"};
    size_t at = 0;
    for (const std::string& line : lines)
        if (at < expected.size() && line == expected[at])
            ++at;
    EXPECT_EQ(at, expected.size()) << "in this order";
}

TEST_F(OxbrelUpload, ResolvingProbeHostMakesTheReportInternal)
{
    StartServer();
    Setup setup;
    setup.domains = "[\"" + oxbrel::test::kUnresolvableHost + "\", \"localhost\"]";
    setup.saveLogs = false;
    Place(setup);
    Send("", "");
    EXPECT_EQ(ReportUploader::GetInstance().GetCrashType(), "Internal");
    EXPECT_TRUE(wxFileName::FileExists(Remote("internal/a1/a1.dmp")));
    EXPECT_TRUE(wxFileName::FileExists(Remote("internal/a1/a1.xml")));
    EXPECT_FALSE(wxFileName::FileExists(Remote("internal/a1/a1.zip"))) << "no logs without savelogs";
    EXPECT_FALSE(wxFileName::FileExists(Root() + "/dumps/a1.zip"));
    const Json::Value xml = oxbrel::test::ReadXml(Remote("internal/a1/a1.xml"));
    const Json::Value& attributes = xml["children"][2]["attrib"];
    ASSERT_EQ(attributes.size(), 2u) << "empty texts are left out";
    EXPECT_EQ(attributes[0][0].asString(), "MachineID");
    EXPECT_EQ(attributes[1][1].asString(), "Internal");
}

TEST_F(OxbrelUpload, EverySizeArrivesWhole)
{
    StartServer();
    Place(Setup());
    ReportUploader& uploader = ReportUploader::GetInstance();
    uploader.Init("", "");
    ASSERT_TRUE(uploader.ConnectAndLogIn());
    const size_t sizes[] = {0, 1, 127, 128, 129, 255, 256, 257, 50u << 20};
    for (size_t size : sizes) {
        const wxString local = wxString::Format("%s/sizes/%zu.bin", Root(), size);
        ASSERT_TRUE(platform::MakeFolders(Root() + "/sizes"));
        ASSERT_TRUE(oxbrel::test::WritePatternFile(local, size, static_cast<unsigned>(size)));
        const wxString remote = wxString::Format("/%zu.bin", size);
        EXPECT_TRUE(uploader.UploadFile(local, remote)) << size << " bytes";
        const wxString onServer = m_server->Home() + remote;
        ASSERT_TRUE(wxFileName::FileExists(onServer)) << size << " bytes: STOR creates even an empty file";
        EXPECT_EQ(wxFileName::GetSize(onServer), wxULongLong(size)) << size;
        EXPECT_EQ(oxbrel::test::Sha256OfFile(onServer), oxbrel::test::Sha256OfFile(local)) << size;
    }
}

TEST_F(OxbrelUpload, RefusedStoreKeepsEveryFile)
{
    StartServer();
    Setup setup;
    setup.user = FtpServer::ReadOnlyUser();
    setup.password = m_server->ReadOnlyPassword();
    Place(setup);
    Send();
    EXPECT_TRUE(ReportUploader::GetInstance().IsConnected()) << "the login itself works";
    const std::vector<std::string> lines = m_server->CommandLines();
    EXPECT_TRUE(Contains(lines, "STOR /crashdumps/external/a1/a1.dmp"));
    EXPECT_EQ(zarnu::test::ReadTextFile(m_dump), "MDMP crash dump bytes") << "the refused dump stays";
    EXPECT_TRUE(wxFileName::FileExists(Root() + "/dumps/a1.xml"));
    EXPECT_TRUE(wxFileName::FileExists(Root() + "/dumps/a1.zip"));
}

TEST_F(OxbrelUpload, BrokenTransferKeepsTheFile)
{
    FtpServer::Options options;
    options.dropAfterBytes = 4096;
    StartServer(options);
    Setup setup;
    setup.dumpBytes = std::string(300000, 'x');
    setup.saveLogs = false;
    Place(setup);
    Send();
    bool sawIncomplete = false;
    for (const oxbrel::test::FtpLogEntry& entry : m_server->Log())
        if (!entry.received.empty() && !entry.complete && entry.received.find("a1.dmp") != std::string::npos)
            sawIncomplete = true;
    EXPECT_TRUE(sawIncomplete) << "the server broke the transfer off";
    EXPECT_EQ(wxFileName::GetSize(m_dump), wxULongLong(300000)) << "a dump the server did not confirm stays";
    EXPECT_TRUE(wxFileName::FileExists(Remote("external/a1/a1.xml")));
    EXPECT_FALSE(wxFileName::FileExists(Root() + "/dumps/a1.xml")) << "the small report went through";
}

// The server confirms every transfer (226) but keeps fewer bytes than it got: only the
// size of the stored file tells, and no local file goes unless its copy is whole.
TEST_F(OxbrelUpload, ConfirmedTransferOfTheWrongSizeKeepsEveryFile)
{
    FtpServer::Options options;
    options.storeShortBytes = 1;
    StartServer(options);
    Setup setup;
    setup.dumpBytes = std::string(70000, 'd');
    Place(setup);
    Send();
    EXPECT_TRUE(ReportUploader::GetInstance().IsConnected());
    EXPECT_EQ(wxFileName::GetSize(Remote("external/a1/a1.dmp")), wxULongLong(69999)) << "the server kept it short";
    EXPECT_EQ(wxFileName::GetSize(m_dump), wxULongLong(70000)) << "the dump stays";
    EXPECT_TRUE(wxFileName::FileExists(Root() + "/dumps/a1.zip")) << "the logs stay";
    EXPECT_TRUE(wxFileName::FileExists(Root() + "/dumps/a1.xml")) << "the report stays";
}

// The crashed program is still writing its dump when the sender starts. What the server
// gets is what was there once the dump stopped growing; the local dump goes only when the
// server holds all of it.
// A crashed program still writing its dump: a chunk every 10 ms, for writeForMs or, with 0,
// until it is stopped; at the latest it stops when it goes out of scope (also when an
// assertion ends the test early).
class GrowingDump {
public:
    GrowingDump(const wxString& path, size_t chunkBytes, int writeForMs = 0)
        : m_path(path.utf8_str()), m_chunkBytes(chunkBytes), m_writeForMs(writeForMs), m_thread([this] { Write(); })
    {
    }
    ~GrowingDump() { Stop(); }
    // Waits until a writer with a time has written for it.
    void Finish()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    void Stop()
    {
        m_writing = false;
        Finish();
    }
    size_t BytesWritten() const { return m_written; }

private:
    void Write()
    {
        FILE* dump = std::fopen(m_path.c_str(), "ab");
        if (!dump)
            return;
        const std::string chunk(m_chunkBytes, 'd');
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_writeForMs);
        while (m_writing && (m_writeForMs == 0 || std::chrono::steady_clock::now() < end)) {
            std::fwrite(chunk.data(), 1, chunk.size(), dump);
            std::fflush(dump);
            m_written += chunk.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the writer's own pace
        }
        std::fclose(dump);
    }

    const std::string m_path;
    const size_t m_chunkBytes;
    const int m_writeForMs;
    std::atomic<bool> m_writing{true};
    std::atomic<size_t> m_written{0};
    std::thread m_thread;  // last: it starts once the members above exist
};

struct GrowingDumpCase {
    const char* name;
    long writeForMs;   // how long the crashed program goes on appending
    long waitBoundMs;  // the sender's bound on waiting for the dump
    bool stopsInTime;
};

class OxbrelGrowingDump : public OxbrelUpload, public ::testing::WithParamInterface<GrowingDumpCase> {};

TEST_P(OxbrelGrowingDump, NothingOfTheDumpIsLost)
{
    const GrowingDumpCase& c = GetParam();
    StartServer();
    Setup setup;
    setup.dumpBytes = std::string(100000, 'D');
    setup.saveLogs = false;
    Place(setup);
    ReportUploader::DumpWait wait;
    wait.settleMs = 700;
    wait.maxMs = c.waitBoundMs;
    ReportUploader::SetDumpWaitForTesting(wait);

    GrowingDump crashedProgram(m_dump, 16 * 1024, c.writeForMs);
    // The send starts while the crashed program is still writing.
    ASSERT_TRUE(zarnu::test::WaitUntil([&] { return crashedProgram.BytesWritten() > 0; }, 10000)) << c.name;
    Send();
    crashedProgram.Finish();
    const size_t total = setup.dumpBytes.size() + crashedProgram.BytesWritten();

    const wxString onServer = Remote("external/a1/a1.dmp");
    ASSERT_TRUE(wxFileName::FileExists(onServer)) << c.name;
    const unsigned long long sent = wxFileName::GetSize(onServer).GetValue();
    if (c.stopsInTime) {
        EXPECT_EQ(sent, total) << c.name << ": the whole dump arrives";
        EXPECT_FALSE(wxFileName::FileExists(m_dump)) << c.name << ": the server holds all of it";
    } else {
        EXPECT_GE(sent, setup.dumpBytes.size()) << c.name;
        EXPECT_LT(sent, total) << c.name << ": what was there when the wait ended";
        ASSERT_TRUE(wxFileName::FileExists(m_dump)) << c.name << ": the dump holds more than the server";
        EXPECT_EQ(wxFileName::GetSize(m_dump).GetValue(), total) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OxbrelGrowingDump,
                         ::testing::Values(GrowingDumpCase{"stops growing within the wait", 1500, 60000, true},
                                           GrowingDumpCase{"still growing when the wait ends", 4000, 600, false}),
                         [](const ::testing::TestParamInfo<GrowingDumpCase>& info) {
                             return std::string(info.param.stopsInTime ? "StopsGrowingWithinTheWait"
                                                                       : "StillGrowingWhenTheWaitEnds");
                         });

// The dump's folder is a small disk of its own that the logs do not fit on: the logs zip is
// not sent, no piece of it stays behind to fill the disk, and dump and report stay beside
// the logs after their upload.
TEST_F(OxbrelUpload, LogsZipThatDoesNotFitIsNotSentAndLocalFilesStay)
{
    zarnu::test::ScratchMount disk(zarnu::test::ScratchMount::Kind::Tmpfs, Root() + "/dumps", 256 * 1024);
    if (!disk.IsMounted())
        GTEST_SKIP() << disk.Why();
    StartServer();
    Place(Setup());
    std::mt19937 random(7);
    std::string noise(600 * 1024, '\0');
    for (char& byte : noise)
        byte = static_cast<char>(random() & 0xFF);  // does not compress
    ASSERT_TRUE(Write(Root() + "/logs/big.log", noise));
    Send();

    EXPECT_TRUE(wxFileName::FileExists(Remote("external/a1/a1.dmp")));
    EXPECT_TRUE(wxFileName::FileExists(Remote("external/a1/a1.xml")));
    EXPECT_FALSE(wxFileName::FileExists(Remote("external/a1/a1.zip"))) << "a zip cut short is not sent";
    for (const std::string& line : m_server->CommandLines())
        EXPECT_EQ(line.find("a1.zip"), std::string::npos) << line;
    std::vector<wxString> left;
    wxDir dir(Root() + "/dumps");
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
        left.push_back(name);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<wxString>{"a1.dmp", "a1.xml"})) << "no piece of the zip is left";
    EXPECT_EQ(zarnu::test::ReadTextFile(m_dump), "MDMP crash dump bytes");
}

// Each document is read once per process: one case per test.
void OxbrelUpload::SendWithoutConnection(const std::string& server, const std::string& password)
{
    StartServer();
    Setup setup;
    setup.server = server;
    setup.password = password;
    Place(setup);
    FilesCreatorUtil::CreateLogsZip(Root() + "/dumps/a1.zip");
    Send();
    EXPECT_FALSE(ReportUploader::GetInstance().IsConnected());
    EXPECT_TRUE(wxFileName::FileExists(m_dump));
    EXPECT_TRUE(wxFileName::FileExists(Root() + "/dumps/a1.zip"));
    EXPECT_FALSE(wxFileName::FileExists(Root() + "/dumps/a1.xml")) << "nothing is written for the upload";
    for (const std::string& line : m_server->CommandLines())
        EXPECT_NE(line.rfind("STOR", 0), 0u);
}

TEST_F(OxbrelUpload, LoginRefusedUploadsAndDeletesNothing)
{
    SendWithoutConnection("", "wrong password");
}

TEST_F(OxbrelUpload, UnreachableServerUploadsAndDeletesNothing)
{
    SendWithoutConnection("127.0.0.1:1", "");
}

TEST_F(OxbrelUpload, LineBreakInTheDumpNameInjectsNothing)
{
    StartServer();
    Setup setup;
    setup.dumpName = "evil\r\nDELE keep.txt\r\nMKD injected.dmp";
    Place(setup);
    ASSERT_TRUE(Write(m_server->Home() + "/keep.txt", "must stay"));
    Send();

    for (const std::string& line : m_server->CommandLines()) {
        EXPECT_NE(line.rfind("DELE", 0), 0u) << line;
        EXPECT_NE(line, "MKD injected.dmp");
    }
    EXPECT_EQ(zarnu::test::ReadTextFile(m_server->Home() + "/keep.txt"), "must stay");
    EXPECT_FALSE(wxFileName::DirExists(m_server->Home() + "/injected.dmp"));
    const wxString folder = Remote("external/evil__DELE keep.txt__MKD injected");
    EXPECT_EQ(zarnu::test::ReadTextFile(folder + "/evil__DELE keep.txt__MKD injected.dmp"), "MDMP crash dump bytes")
        << "the report still arrives, under a name of one line";
    EXPECT_TRUE(wxFileName::FileExists(folder + "/evil__DELE keep.txt__MKD injected.xml"));
    EXPECT_FALSE(wxFileName::FileExists(m_dump));
}

// A server that stops reading in the middle of the dump (the whole server frozen): the store
// fails once no byte has gone out for the time-out, the rest fails at its own time-outs, and
// the completion runs with every file kept. A blocking data connection hung until the server
// came back.
TEST_F(OxbrelUpload, ServerThatStopsReadingFailsTheStoreAtTheTimeOut)
{
    FtpServer::Options options;
    options.freezeAfterBytes = 1 << 20;
    StartServer(options);
    Setup setup;
    setup.timeout = "2";
    setup.sparseDumpBytes = 32L << 20;  // more than the connection's buffers hold
    Place(setup);
    const auto start = std::chrono::steady_clock::now();
    Send();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(m_server->Frozen());
    EXPECT_GE(took, std::chrono::seconds(2)) << "the store waited for its time-out";
    EXPECT_LT(took, std::chrono::seconds(45));
    EXPECT_TRUE(wxFileName::FileExists(m_dump)) << "a dump the server never confirmed stays";
}

// The end of the program while the server has stopped reading, with a long time-out: the
// upload is aborted and its thread comes back within a bound, never after the time-out.
TEST_F(OxbrelUpload, EndOfProgramEndsAStuckUploadAtOnce)
{
    FtpServer::Options options;
    options.freezeAfterBytes = 1 << 20;
    StartServer(options);
    Setup setup;
    setup.timeout = "600";
    setup.sparseDumpBytes = 32L << 20;
    Place(setup);
    ReportUploader& uploader = ReportUploader::GetInstance();
    uploader.Init("it broke", "me@example.com");
    ASSERT_TRUE(uploader.ConnectAndLogIn());
    uploader.StartUploadThread();
    ASSERT_TRUE(zarnu::test::RunEventLoopUntil([&] { return m_server->Frozen(); }, 30000));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(uploader.StopUploadWithin(ReportUploader::kEndOfProgramWaitMs)) << "the thread came back";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ReportUploader::kEndOfProgramWaitMs));
    const auto closing = std::chrono::steady_clock::now();
    ReportUploader::EndOfProgram();  // QUIT on a shut connection does not wait either
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(2));
    EXPECT_TRUE(wxFileName::FileExists(m_dump));
}

// The end of the program while the crashed program still writes its dump: the wait for the
// dump to settle ends with it, so the thread comes back instead of being left running (for up
// to the wait's bound) while the program ends around it. Nothing of the dump is sent.
TEST_F(OxbrelUpload, EndOfProgramEndsTheWaitForADumpStillBeingWritten)
{
    StartServer();
    Setup setup;
    setup.saveLogs = false;
    Place(setup);
    ReportUploader::SetDumpWaitForTesting({700, 60000});

    GrowingDump crashedProgram(m_dump, 4096);
    ASSERT_TRUE(zarnu::test::WaitUntil([&] { return crashedProgram.BytesWritten() > 0; }, 10000))
        << "the dump was never written";

    ReportUploader& uploader = ReportUploader::GetInstance();
    uploader.Init("it broke", "me@example.com");
    ASSERT_TRUE(uploader.ConnectAndLogIn());
    uploader.StartUploadThread();
    const auto folderMade = [&] {
        for (const std::string& line : m_server->CommandLines())
            if (line == "MKD /crashdumps/external/a1")
                return true;
        return false;
    };
    EXPECT_TRUE(zarnu::test::RunEventLoopUntil(folderMade, 30000)) << "the upload never reached the dump";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(uploader.StopUploadWithin(ReportUploader::kEndOfProgramWaitMs)) << "the thread came back";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    crashedProgram.Stop();
    ReportUploader::EndOfProgram();
    EXPECT_TRUE(wxFileName::FileExists(m_dump));
    EXPECT_FALSE(wxFileName::FileExists(Remote("external/a1/a1.dmp"))) << "nothing of the dump was sent";
}

// Bytes that arrived at a server's side of a connection on this loopback port and that it
// has not read yet (from the system's table of TCP connections).
long UnreadAtServerPort(int port)
{
    long unread = 0;
    std::istringstream lines(zarnu::test::ReadTextFile("/proc/net/tcp"));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const size_t colon = local.find(':');
        if (state != "01" || colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port)
            continue;
        unread += std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return unread;
}

// Debian's vsftpd frozen after the login: the upload thread's command waits for an answer
// that never comes. Under a time-out of ten minutes the end of the program ends it at once;
// with a short time-out the upload ends by itself. Either way every file is kept.
void UploadToFrozenVsftpd(OxbrelUpload& test, const char* timeout)
{
    zarnu::test::VsftpdServer::Options options;
    options.writableFolder = "crashdumps";
    zarnu::test::VsftpdServer ftp(options);
    ASSERT_TRUE(ftp.IsRunning()) << ftp.Problem() << ftp.Log();
    OxbrelUpload::Setup setup;
    setup.server = Utf8(ftp.Address());
    setup.user = zarnu::test::VsftpdServer::User();
    setup.password = zarnu::test::VsftpdServer::Password();
    setup.timeout = timeout;
    test.Place(setup);
    ReportUploader& uploader = ReportUploader::GetInstance();
    uploader.Init("it broke", "me@example.com");
    ASSERT_TRUE(uploader.ConnectAndLogIn()) << ftp.Log();
    ftp.Freeze();
    bool completed = false;
    uploader.SetOnCompleted([&completed] { completed = true; });
    const auto start = std::chrono::steady_clock::now();
    uploader.StartUploadThread();
    if (std::string(timeout) == "600") {
        // The thread's first command sits unread at the frozen server.
        ASSERT_TRUE(zarnu::test::RunEventLoopUntil([&] { return UnreadAtServerPort(ftp.Port()) > 0; }, 20000));
        const auto stopping = std::chrono::steady_clock::now();
        EXPECT_TRUE(uploader.StopUploadWithin(ReportUploader::kEndOfProgramWaitMs));
        EXPECT_LT(std::chrono::steady_clock::now() - stopping,
                  std::chrono::milliseconds(ReportUploader::kEndOfProgramWaitMs));
    } else {
        ASSERT_TRUE(zarnu::test::RunEventLoopUntil([&] { return completed; }, 60000));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    const auto closing = std::chrono::steady_clock::now();
    ReportUploader::EndOfProgram();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(5));
    EXPECT_TRUE(wxFileName::FileExists(test.Dump())) << "nothing was confirmed, nothing is deleted";
    ftp.Thaw();
}

TEST_F(OxbrelUpload, FrozenVsftpdDoesNotHoldTheEndOfTheProgram)
{
    UploadToFrozenVsftpd(*this, "600");
}

TEST_F(OxbrelUpload, FrozenVsftpdEndsTheUploadAtItsTimeOut)
{
    UploadToFrozenVsftpd(*this, "2");
}

}  // namespace
