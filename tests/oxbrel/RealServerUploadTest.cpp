// The report upload against Debian's vsftpd on a private loopback port: anonymous uploads
// into the dumps folder, a disk that fills up mid-upload, and a server that stops reading.
#include <gtest/gtest.h>

#include <chrono>

#include <wx/filename.h>

#include "FilesCreatorUtil.h"
#include "ReportTestSupport.h"
#include "ReportUploader.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "VsftpdServer.h"
#include "platform/Files.h"

namespace {

using zarnu::test::Root;
using zarnu::test::VsftpdServer;

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// The parent folders are made before writing, so paths under new folders work.
bool Write(const wxString& path, const std::string& bytes)
{
    platform::MakeFolders(wxFileName(path).GetPath());
    return zarnu::test::WriteTextFile(path, bytes);
}

// Each test starts its own server, places a dump, a log and the documents beside it, and sends
// through the ReportUploader singleton as the panel does.
class OxbrelVsftpdUpload : public ::testing::Test {
protected:
    // quotaBytes is 0 unless a test needs a disk that fills up. writableFolder is the folder that
    // appears as /crashdumps in the STOR commands.
    void StartServer(long quotaBytes = 0)
    {
        VsftpdServer::Options options;
        options.writableFolder = "crashdumps";
        options.quotaBytes = quotaBytes;
        m_server = std::make_unique<VsftpdServer>(options);
        ASSERT_TRUE(m_server->IsRunning()) << m_server->Problem();
    }

    void Place(const std::string& dumpBytes, bool saveLogs)
    {
        // The dump's name a1 decides the remote folder external/a1 and the names a1.xml and
        // a1.zip.
        m_dump = Root() + "/dumps/a1.dmp";
        ASSERT_TRUE(Write(m_dump, dumpBytes));
        ASSERT_TRUE(Write(Root() + "/logs/app.log", "log line\n"));
        oxbrel::test::Documents documents;
        documents.ftpInfo =
            oxbrel::test::FtpInfo(Utf8(m_server->Address()), VsftpdServer::User(), VsftpdServer::Password(), "3s");
        // savelogs decides whether logs are packed; the log folder is listed under the name App,
        // which gives the entry Logs/App/app.log.
        documents.applicationInfo = std::string(R"([{"appname": "tool", "title": "Tool", "savelogs": ")") +
                                    (saveLogs ? "yes" : "no") + R"(",
            "logslocations": {"windows": [{"name": "App", "location": ")" +
                                    Utf8(Root() + "/logs") + R"("}]}}])";
        documents.config = oxbrel::test::kConfigWithUnresolvablePortal;
        oxbrel::test::PlaceDocuments(documents, m_dump, "/opt/Zarnu/tool");
    }

    // Sends as the panel does and runs the event loop until the completion step has run.
    void Send(const std::function<void()>& beforeUpload = nullptr)
    {
        // beforeUpload, when given, runs after a login made here, so it acts on a session that is
        // already open.
        bool completed = false;
        ReportUploader& uploader = ReportUploader::GetInstance();
        uploader.Init("it broke", "me@example.com");
        if (beforeUpload) {
            ASSERT_TRUE(uploader.ConnectAndLogIn()) << m_server->Log();
            beforeUpload();
        }
        uploader.StartUploadThread();
        uploader.SetOnCompleted([&completed] { completed = true; });
        // The event loop is run until the completion step sets completed, within 90000.
        ASSERT_TRUE(zarnu::test::RunEventLoopUntil([&] { return completed; }, 90000)) << "the completion never ran";
    }

    // A path inside the server's writable folder, to read back what arrived.
    wxString Remote(const wxString& relative) const { return m_server->WritableDir() + "/" + relative; }

    std::unique_ptr<VsftpdServer> m_server;
    wxString m_dump;
};

TEST_F(OxbrelVsftpdUpload, AnonymousReportArrivesAndTheLocalFilesGo)
{
    StartServer();
    Place("MDMP crash dump bytes", true);
    Send();
    EXPECT_TRUE(ReportUploader::GetInstance().IsConnected()) << m_server->Log();
    // The dump arrives byte for byte in external/a1, the folder named after the dump.
    EXPECT_EQ(zarnu::test::ReadTextFile(Remote("external/a1/a1.dmp")), "MDMP crash dump bytes") << m_server->Log();
    EXPECT_TRUE(oxbrel::test::ReadXml(Remote("external/a1/a1.xml")).isObject());
    EXPECT_EQ(oxbrel::test::ZipNames(oxbrel::test::ReadZip(Remote("external/a1/a1.zip"))),
              std::vector<std::string>{"Logs/App/app.log"});
    // The dump, report and logs zip are all deleted locally once the server holds them.
    for (const wxString& local : {m_dump, Root() + "/dumps/a1.xml", Root() + "/dumps/a1.zip"})
        EXPECT_FALSE(wxFileName::FileExists(local)) << Utf8(local) << " is deleted once the server holds it";
    const auto commands = m_server->Commands();
    // The STOR command for the dump names its full path in the writable folder.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "STOR /crashdumps/external/a1/a1.dmp"), commands.end());
}

TEST_F(OxbrelVsftpdUpload, AFullDiskKeepsTheDumpItCouldNotStore)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small disk of its own needs root (tmpfs)";
    // A 64 KiB quota against a 400000-byte dump makes the disk fill during the upload, and vsftpd
    // answers 451.
    StartServer(64 * 1024);
    Place(std::string(400000, 'x'), false);
    Send();
    EXPECT_NE(m_server->Log().find("451 Failure writing to local file."), std::string::npos) << m_server->Log();
    // The dump keeps its full size: a failed store deletes nothing.
    EXPECT_EQ(wxFileName::GetSize(m_dump), wxULongLong(400000)) << "a dump the server did not store stays";
}

TEST_F(OxbrelVsftpdUpload, AServerThatStopsAnsweringEndsTheSendWithinItsTimeoutKeepingTheFiles)
{
    StartServer();
    Place(std::string(200000, 'y'), false);
    const auto start = std::chrono::steady_clock::now();
    // Freezing after login makes the upload stall. The send must still end, by its own timeout,
    // within the 60 seconds checked below.
    Send([&] { m_server->Freeze(); });  // logged in; from now on nothing is read or answered
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    // The server runs again once the time has been measured.
    m_server->Thaw();
    EXPECT_EQ(wxFileName::GetSize(m_dump), wxULongLong(200000)) << "nothing confirmed, nothing deleted";
}

}  // namespace
