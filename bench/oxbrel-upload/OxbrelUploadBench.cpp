// The crash report sender's upload of a 50 MiB dump against `curl -T` of the same file to
// the same loopback FTP server, side by side in interleaved rounds, each side a whole
// process from its start to its end:
//   subject:   this executable again, "--subject <dump> <remote>": the sender's uploader
//              (ReportUploader: Init reads the server from the data documents,
//              ConnectAndLogIn connects and logs in; UploadFile stores the file and asks its
//              size), then the end of the program (EndOfProgram closes the connection)
//   reference: /usr/bin/curl -q -sS --netrc-file <netrc> -T <dump> ftp://127.0.0.1:<port>/<remote>
// Both connect, log in, store the whole file and end; the stored files are checked for size
// and removed between rounds. Wall time, CPU time and peak memory of each process are
// compared round by round; the gtest fails when a target is missed or a round failed.
//
//   oxbrel_upload_bench            (ZARNU_BENCH_ROUNDS=<n> for another number than 15 rounds)
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/init.h>

#include "FtpServer.h"
#include "LaunchArguments.h"
#include "ReportTestSupport.h"
#include "ReportUploader.h"
#include "SideBySide.h"
#include "TestRoot.h"
#include "platform/Files.h"

namespace {

using oxbrel::test::FtpServer;
using zarnu::test::Root;

constexpr size_t kDumpSize = 50u << 20;
constexpr const char* kApplicationPath = "/opt/Zarnu/tool";

// The sender and curl both stream the file over one data connection. Measured here at
// 0.4-0.8x of curl's wall time (curl's process waits on the server longer), 0.6-0.7x of its
// CPU time and 0.82x of its peak memory: the sender, its libraries, the data documents and
// the size check after the store included, is to stay no slower than curl, within 0.9x of
// its CPU time and below its peak memory.
constexpr zarnu::bench::RatioTargets kTargets{1.0, 0.9, 0.95};

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

bool ArrivedWhole(const wxString& path)
{
    const bool whole = wxFileName::GetSize(path) == wxULongLong(kDumpSize);
    wxRemoveFile(path);
    return whole;
}

// One upload as the sender does it, in this process; the benchmark's platform root, HOME and
// TMPDIR (where the data documents lie) come with the environment.
int RunSubject(int argc, char** argv)
{
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 2;
    LaunchArguments& launch = GetLaunchArguments();
    launch.dumpFilePath = wxString::FromUTF8(argv[2]);
    launch.applicationPath = kApplicationPath;
    ReportUploader& uploader = ReportUploader::GetInstance();
    uploader.Init("", "");
    const bool stored =
        uploader.ConnectAndLogIn() && uploader.UploadFile(launch.dumpFilePath, wxString::FromUTF8(argv[3]));
    ReportUploader::EndOfProgram();
    return stored ? 0 : 1;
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
    oxbrel::test::PlaceDocuments(documents, dump, kApplicationPath);
    ASSERT_TRUE(oxbrel::test::WritePatternFile(dump, kDumpSize));

    // curl's login comes from a netrc file, so that no password shows in a process list.
    const wxString netrc = Root() + "/bench.netrc";
    ASSERT_TRUE(platform::AtomicWriteFile(netrc, "machine 127.0.0.1 login " + server.User() + " password " +
                                                     server.Password() + "\n"));
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/";
    const std::string self = zarnu::bench::OwnExecutable();
    ASSERT_FALSE(self.empty());

    const int rounds = zarnu::bench::BenchRounds(15);
    zarnu::bench::PrintMachineLoad("before");
    int senderRound = 0, curlRound = 0;
    bool allWhole = true;
    zarnu::bench::ProcessOptions subjectOptions;
    subjectOptions.environment = zarnu::bench::InheritedEnvironment();
    zarnu::bench::ProcessOptions curlOptions;  // PATH only, and a HOME without a curlrc
    curlOptions.environment = {"PATH=/usr/bin:/bin", "HOME=" + Utf8(Root() + "/home")};
    const auto figures = zarnu::bench::RunMeasuredSideBySide(
        rounds,
        [&] {
            const std::string remote = "/sender-" + std::to_string(senderRound++) + ".bin";
            const zarnu::bench::Sample sample =
                zarnu::bench::MeasureProcess({self, "--subject", Utf8(dump), remote}, subjectOptions);
            allWhole = ArrivedWhole(server.Home() + remote) && !sample.Failed() && allWhole;
            return sample;
        },
        [&] {
            const std::string remote = "curl-" + std::to_string(curlRound++) + ".bin";
            const zarnu::bench::Sample sample = zarnu::bench::MeasureProcess(
                {"/usr/bin/curl", "-q", "-sS", "--netrc-file", Utf8(netrc), "-T", Utf8(dump), url + remote},
                curlOptions);
            allWhole = ArrivedWhole(server.Home() + "/" + remote) && !sample.Failed() && allWhole;
            return sample;
        });
    EXPECT_TRUE(allWhole) << "an upload did not arrive whole";
    EXPECT_EQ(figures.failedRounds, 0);
    EXPECT_TRUE(
        zarnu::bench::PrintMeasuredFigures("50 MiB report upload, sender process against curl -T", figures, kTargets))
        << "a target was missed";
    zarnu::bench::PrintMachineLoad("after");
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--subject") == 0)
        return RunSubject(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 2;
    zarnu::test::InstallWxTestHandlers();
    zarnu::test::InstallFreshRootListener();
    return RUN_ALL_TESTS();
}
