// The upload thread beside a running GUI event loop. The GUI library's socket bookkeeping
// (which of its sockets the event loop watches) is not safe between threads: with the
// control connection used by the upload thread while the event loop watched it, a watch
// could slip out of the library's hands and then fire on every turn of the loop. That
// starves the loop's idle time, where a closed window is deleted and the completion step
// runs, and the sender never ended, not even at the end of the session. So once the upload
// thread has the control connection, the event loop watches nothing of it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <wx/filename.h>

#include "FtpServer.h"
#include "ReportTestSupport.h"
#include "ReportUploader.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Files.h"

namespace {

using oxbrel::test::FtpServer;
using zarnu::test::Root;

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// The descriptors that the GUI event loop (the default main context) polls on its next turn.
std::vector<int> PolledByTheEventLoop()
{
    std::vector<int> descriptors;
    GMainContext* const context = g_main_context_default();
    if (!g_main_context_acquire(context))
        return descriptors;
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    std::vector<GPollFD> polls(32);
    gint timeout = 0;
    gint count = 0;
    while ((count = g_main_context_query(context, G_MAXINT, &timeout, polls.data(), static_cast<gint>(polls.size()))) >
           static_cast<gint>(polls.size()))
        polls.resize(static_cast<size_t>(count));
    g_main_context_release(context);
    for (gint i = 0; i < count; ++i)
        descriptors.push_back(polls[static_cast<size_t>(i)].fd);
    return descriptors;
}

bool IsConnectedToPort(int fd, int port)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family != AF_INET)
        return false;
    return ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port) == port;
}

TEST(OxbrelUploadThread, GuiEventLoopNeverWatchesTheControlConnection)
{
    FtpServer server;
    ASSERT_TRUE(server.IsRunning());
    ASSERT_TRUE(platform::MakeFolders(server.Home() + "/crashdumps"));
    const wxString dump = oxbrel::test::PlaceToolDump(
        oxbrel::test::FtpInfo(Utf8(server.Address()), server.User(), server.Password(), "30"), "a1.dmp");
    ASSERT_FALSE(dump.empty());
    ASSERT_EQ(::truncate(dump.utf8_str(), 4L << 20), 0);  // sparse; long enough to watch the transfer
    ReportUploader::SetDumpWaitForTesting({50, 5000});

    ReportUploader& uploader = ReportUploader::GetInstance();
    uploader.Init("", "");
    ASSERT_TRUE(uploader.ConnectAndLogIn());
    bool completed = false;
    uploader.StartUploadThread();
    uploader.SetOnCompleted([&completed] { completed = true; });

    int turns = 0;
    int watched = 0;
    ASSERT_TRUE(zarnu::test::RunEventLoopUntil(
        [&] {
            if (completed)
                return true;
            ++turns;
            for (int fd : PolledByTheEventLoop())
                if (IsConnectedToPort(fd, server.Port()))
                    ++watched;
            return false;
        },
        60000))
        << "the upload never completed";
    EXPECT_EQ(watched, 0) << "the event loop watched the control connection in " << watched << " of " << turns
                          << " turns";
    EXPECT_TRUE(uploader.WasReportSent());
    EXPECT_FALSE(wxFileName::FileExists(dump)) << "the confirmed dump is deleted";
    ReportUploader::EndOfProgram();
}

}  // namespace
