// The crash report sender's upload of a 50 MiB dump against `curl -T` of the same file to
// the same loopback FTP server, side by side in interleaved rounds. Both sides connect, log
// in and store the file: the sender through ReportUploader (Init, then UploadFile, which
// also asks the stored size), curl as one process started per round. Stored files are
// checked for size and removed between rounds.
//
//   oxbrel_upload_bench            (ZARNU_BENCH_ROUNDS=<n> for more than 7 rounds)
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <wx/filename.h>

#include "FtpServer.h"
#include "ReportTestSupport.h"
#include "ReportUploader.h"
#include "SideBySide.h"
#include "TestRoot.h"
#include "platform/Files.h"

namespace {

using oxbrel::test::FtpServer;
using zarnu::test::Root;

constexpr size_t kDumpSize = 50u << 20;

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

bool ArrivedWhole(const wxString& path)
{
    const bool whole = wxFileName::GetSize(path) == wxULongLong(kDumpSize);
    wxRemoveFile(path);
    return whole;
}

}  // namespace

TEST(OxbrelUploadBench, AgainstCurl)
{
    FtpServer server;
    ASSERT_TRUE(server.IsRunning()) << "cannot start the FTP server";

    const wxString dump = Root() + "/dumps/a1.dmp";
    oxbrel::test::Documents documents;
    documents.ftpInfo = R"({"server": ")" + Utf8(server.Address()) + R"(", "user": ")" + server.User() +
                        R"(", "password": ")" + server.Password() +
                        R"(", "crashdumpsinternal": "/internal", "crashdumpsexternal": "/external", "timeout": "60s"})";
    documents.config = R"({"domainURL": []})";
    oxbrel::test::PlaceDocuments(documents, dump, "/opt/Zarnu/tool");
    ASSERT_TRUE(oxbrel::test::WritePatternFile(dump, kDumpSize));

    // curl's login comes from a netrc file, so that no password shows in a process list.
    const wxString netrc = Root() + "/bench.netrc";
    ASSERT_TRUE(platform::AtomicWriteFile(netrc, "machine 127.0.0.1 login " + server.User() + " password " +
                                                     server.Password() + "\n"));
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/";

    const char* roundsText = std::getenv("ZARNU_BENCH_ROUNDS");
    const int rounds = std::max(5, roundsText ? std::atoi(roundsText) : 7);
    int senderRound = 0, curlRound = 0;
    bool allWhole = true;
    const auto figures = zarnu::bench::RunSideBySide(
        rounds,
        [&] {
            const wxString remote = wxString::Format("/sender-%d.bin", senderRound++);
            bool stored = false;
            const double ms = zarnu::bench::MillisecondsOf([&] {
                ReportUploader& uploader = ReportUploader::GetInstance();
                uploader.Init("", "");
                stored = uploader.UploadFile(dump, remote);
            });
            allWhole = ArrivedWhole(server.Home() + remote) && stored && allWhole;
            return stored ? ms : -1;
        },
        [&] {
            const std::string remote = "curl-" + std::to_string(curlRound++) + ".bin";
            int exitCode = -1;
            const double ms = zarnu::bench::MillisecondsOf([&] {
                exitCode = zarnu::bench::RunReferenceProgram(
                    {"/usr/bin/curl", "-q", "-sS", "--netrc-file", Utf8(netrc), "-T", Utf8(dump), url + remote},
                    Utf8(Root() + "/home"));
            });
            allWhole = ArrivedWhole(server.Home() + "/" + remote) && exitCode == 0 && allWhole;
            return exitCode == 0 ? ms : -1;
        });
    ReportUploader::EndOfProgram();
    EXPECT_TRUE(allWhole) << "an upload did not arrive whole";
    EXPECT_EQ(figures.ratios.size(), static_cast<size_t>(rounds));
    zarnu::bench::PrintRatioLine("50 MiB report upload against curl -T", figures, 1.5);
}
