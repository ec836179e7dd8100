// From the crash to the report server: a program that loaded the crash-handler library
// crashes, the library writes its dump and starts the sender in silent mode, the sender
// (consent given) uploads dump, report and logs to the FTP server on the loopback
// interface, deletes them, and starts the crashed program again as its entry asks.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/filename.h>

#include "ChildProcess.h"
#include "FtpServer.h"
#include "ReportTestSupport.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "platform/Files.h"
#include "platform/Root.h"

namespace {

using oxbrel::test::FtpServer;
using zarnu::test::Root;

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

wxArrayString Entries(const wxString& folder, int flags)
{
    wxArrayString names;
    wxDir dir(folder);
    wxString name;
    if (dir.IsOpened())
        for (bool more = dir.GetFirst(&name, wxEmptyString, flags); more; more = dir.GetNext(&name))
            names.push_back(name);
    return names;
}

// What the chain left behind, for a failure message: the crashed program's output, the
// platform journal (the library's crash record), the dumps and the sender's data files.
std::string WhatHappened(const wxString& dumps, const wxString& dataFolder)
{
    std::string text = "crasher output:\n" + zarnu::test::ReadTextFile(Root() + "/crasher.out");
    text += "journal:\n" + zarnu::test::ReadTextFile(platform::RootFolder() + "/journal.log");
    for (const auto& [name, folder] : {std::pair<const char*, wxString>{"dumps", dumps}, {"data files", dataFolder}}) {
        text += std::string(name) + ":";
        for (const wxString& entry : Entries(folder, wxDIR_FILES | wxDIR_HIDDEN))
            text += " " + Utf8(entry);
        text += "\n";
    }
    return text;
}

TEST(OxbrelEndToEnd, CrashReportReachesTheServerAndTheProgramStartsAgain)
{
    FtpServer server;
    ASSERT_TRUE(server.IsRunning());
    ASSERT_TRUE(platform::MakeFolders(server.Home() + "/crashdumps"));

    // Consent for silent mode, as the manager stores it.
    const wxString flag =
        platform::KnownFolderPath(platform::KnownFolder::CommonAppData) + "/jivQORM/wxWidgets.conf.json";
    ASSERT_TRUE(platform::MakeFolders(wxFileName(flag).GetPath()));
    ASSERT_TRUE(zarnu::test::WriteTextFile(flag, "{\"enabled\":true}\n"));

    ASSERT_TRUE(platform::MakeFolders(Root() + "/crashlogs"));
    ASSERT_TRUE(zarnu::test::WriteTextFile(Root() + "/crashlogs/crash.log", "last words\n"));
    oxbrel::test::Documents documents;
    documents.ftpInfo = oxbrel::test::FtpInfo(Utf8(server.Address()), server.User(), server.Password(), "10");
    documents.applicationInfo = R"([{"appname": "oxbrel-crasher", "title": "Zarnu Crash Test", "relaunch": "yes",
        "relaunchparams": "--after-crash", "savelogs": "yes",
        "logslocations": {"windows": [{"name": "CrashTest", "location": ")" +
                                Utf8(Root() + "/crashlogs") + R"("}]}}])";
    documents.config = oxbrel::test::kConfigWithUnresolvablePortal;
    // Sets TMPDIR, which the crashed program, the library and the sender inherit.
    oxbrel::test::PlaceDocuments(documents, Root() + "/unused.dmp", "/unused");
    const wxString dataFolder = Root() + "/data";
    ASSERT_TRUE(wxFileName::FileExists(dataFolder + "/ftpinfo"));

    const wxString dumps = Root() + "/dumps";
    const wxString record = Root() + "/relaunched.txt";
    const int ended = oxbrel::test::RunChild({OXBREL_CRASHER, OXBRELHOOK_LIBRARY, "segv"},
                                             {{"OXBRELHOOK_SENDER", std::string(OXBREL_NODATA_PROGRAM)},
                                              {"OXBRELHOOK_MODE", std::string("silent_mode")},
                                              {"OXBRELHOOK_DUMP_DIR", Utf8(dumps)},
                                              {"OXBREL_CRASHER_RECORD", Utf8(record)}},
                                             20000, Utf8(Root() + "/crasher.out"));
    EXPECT_EQ(ended, 128 + SIGSEGV);

    ASSERT_TRUE(zarnu::test::WaitUntil([&] { return wxFileName::FileExists(record); }, 60000))
        << "the crashed program was not started again\n"
        << WhatHappened(dumps, dataFolder);
    EXPECT_EQ(zarnu::test::ReadTextFile(record), "--after-crash\n");

    const wxArrayString folders = Entries(server.Home() + "/crashdumps/external", wxDIR_DIRS);
    ASSERT_EQ(folders.size(), 1u);
    const wxString dumpName = folders[0];
    EXPECT_TRUE(dumpName.StartsWith("oxbrel-crasher-")) << Utf8(dumpName);
    const wxString remote = server.Home() + "/crashdumps/external/" + dumpName + "/";
    const std::string dump = zarnu::test::ReadTextFile(remote + dumpName + ".dmp");
    EXPECT_EQ(dump.rfind("OXBREL-DUMP 1\nsignal: 11\n", 0), 0u) << dump.substr(0, 80);

    const Json::Value xml = oxbrel::test::ReadXml(remote + dumpName + ".xml");
    ASSERT_TRUE(xml.isObject());
    EXPECT_EQ(xml["children"][1]["children"][0]["attrib"][0][1].asString(),
              Utf8(wxFileName(OXBREL_CRASHER).GetFullPath()));
    const Json::Value& userData = xml["children"][2];
    EXPECT_EQ(userData["tag"].asString(), "UserData");
    EXPECT_EQ(userData["attrib"][userData["attrib"].size() - 1][1].asString(), "External");

    const Json::Value zip = oxbrel::test::ReadZip(remote + dumpName + ".zip");
    EXPECT_EQ(oxbrel::test::ZipNames(zip), std::vector<std::string>{"Logs/CrashTest/crash.log"});

    EXPECT_TRUE(Entries(dumps, wxDIR_FILES | wxDIR_HIDDEN).empty()) << "dump, report and zip are deleted once sent";
    EXPECT_TRUE(zarnu::test::WaitUntil([&] { return Entries(dataFolder, wxDIR_FILES | wxDIR_HIDDEN).empty(); }, 20000))
        << "the sender ended and took its data files with it";
}

// The sender as a program, uploading to a server that stopped reading in the middle of the
// dump under a time-out of ten minutes: the end of the session ends it within seconds (the
// window's end no longer waits for a thread stuck on the data connection), and the
// unconfirmed dump stays for the next time.
TEST(OxbrelEndToEnd, EndOfSessionEndsTheSenderWhileTheServerStopsReading)
{
    FtpServer::Options options;
    options.freezeAfterBytes = 1 << 20;
    FtpServer server(options);
    ASSERT_TRUE(server.IsRunning());
    ASSERT_TRUE(platform::MakeFolders(server.Home() + "/crashdumps"));
    const wxString flag =
        platform::KnownFolderPath(platform::KnownFolder::CommonAppData) + "/jivQORM/wxWidgets.conf.json";
    ASSERT_TRUE(platform::MakeFolders(wxFileName(flag).GetPath()));
    ASSERT_TRUE(zarnu::test::WriteTextFile(flag, "{\"enabled\":true}\n"));

    const wxString dump = oxbrel::test::PlaceToolDump(
        oxbrel::test::FtpInfo(Utf8(server.Address()), server.User(), server.Password(), "600"), "big.dmp");
    ASSERT_FALSE(dump.empty());
    ASSERT_EQ(::truncate(dump.utf8_str(), 32L << 20), 0);  // sparse: more than the buffers hold

    oxbrel::test::ChildProcess sender({OXBREL_NODATA_PROGRAM, Utf8(dump), "/opt/Zarnu/tool", "silent_mode"}, {},
                                      Utf8(Root() + "/sender.out"));
    ASSERT_TRUE(sender.Start());
    ASSERT_TRUE(zarnu::test::WaitUntil([&] { return server.Frozen(); }, 30000))
        << "the upload never began\n"
        << zarnu::test::ReadTextFile(Root() + "/sender.out");
    EXPECT_TRUE(sender.Running());

    sender.Signal(SIGTERM);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(sender.Wait(10000)) << "the sender still waits for the frozen server";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(sender.Exited()) << "ended by signal " << sender.TermSignal();
    EXPECT_TRUE(wxFileName::FileExists(dump));
}

// The end of the session while the sender still waits for the report server's greeting (on
// its upload thread, which the end of the program aborts): it ends as at any other moment,
// and takes its data files with it, instead of being killed with them left behind.
TEST(OxbrelEndToEnd, EndOfSessionWhileTheSenderConnectsEndsItWithItsDataFiles)
{
    // A server that lets the connection in (the system's backlog) and never greets.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string server = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    const wxString flag =
        platform::KnownFolderPath(platform::KnownFolder::CommonAppData) + "/jivQORM/wxWidgets.conf.json";
    ASSERT_TRUE(platform::MakeFolders(wxFileName(flag).GetPath()));
    ASSERT_TRUE(zarnu::test::WriteTextFile(flag, "{\"enabled\":true}\n"));
    const wxString dump =
        oxbrel::test::PlaceToolDump(oxbrel::test::FtpInfo(server, "reporter", "secret", "3"), "a1.dmp");
    ASSERT_FALSE(dump.empty());
    const wxString dataFolder = Root() + "/data";

    oxbrel::test::ChildProcess sender({OXBREL_NODATA_PROGRAM, Utf8(dump), "/opt/Zarnu/tool", "silent_mode"}, {},
                                      Utf8(Root() + "/sender.out"));
    ASSERT_TRUE(sender.Start());
    ASSERT_TRUE(zarnu::test::WaitUntil(
        [&] {
            pollfd waiting{listener, POLLIN, 0};
            return ::poll(&waiting, 1, 0) == 1;
        },
        30000))
        << "the sender never connected\n"
        << zarnu::test::ReadTextFile(Root() + "/sender.out");

    sender.Signal(SIGTERM);
    ASSERT_TRUE(sender.Wait(30000)) << "the sender did not end";
    EXPECT_TRUE(sender.Exited()) << "ended by signal " << sender.TermSignal();
    EXPECT_TRUE(Entries(dataFolder, wxDIR_FILES | wxDIR_HIDDEN).empty()) << "the sender took its data files with it";
    EXPECT_TRUE(wxFileName::FileExists(dump)) << "nothing was sent: the dump stays";
    ::close(listener);
}

}  // namespace
