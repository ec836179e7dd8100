// Copy-data messages between programs by window title: real sockets, real threads and a
// real second process (the zarnu-ipc tool).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dir.h>

#include "ChildProgram.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/WindowMessages.h"

using platform::MessageWindow;
using platform::SendCopyData;
using platform::SendStatus;
using platform::WindowMessage;

namespace {

// Builds a size-byte record whose bytes step by 7 from 3, modulo 256: 3, 10, 17, ..., and i = 36
// gives 255. Because 7 is odd, any 256 consecutive bytes hold every byte value once. The overwrite
// at index 10 requires size to exceed 10.
std::string AllByteValues(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    bytes[10] = '\0';  // zero bytes travel too
    return bytes;
}

// Lets the calling thread handle its windows' records until done() holds.
void ServeUntil(const std::function<bool()>& done)
{
    // Each pass waits briefly and then dispatches, so done() is rechecked even when no record
    // arrives.
    while (!done()) {
        if (platform::WaitForWindowMessages(50))
            platform::DispatchWindowMessages();
    }
}

// Returns the full path of the first .sock file in the message folder whose name contains the
// fragment, or an empty string if none does. Tests use the empty result to show that a title's
// socket is gone.
std::string SocketFileOf(const std::string& titleFragment)
{
    wxDir dir(wxString::FromUTF8(platform::WindowMessageFolder()));
    wxString name;
    for (bool more = dir.GetFirst(&name, "*.sock", wxDIR_FILES); more; more = dir.GetNext(&name))
        if (name.Contains(wxString::FromUTF8(titleFragment)))
            return platform::WindowMessageFolder() + "/" + platform::ToAnsi(name);
    return std::string();
}

// The zarnu-ipc tool as a real child process of the same user and root.
class Tool : public zarnu::test::ChildProgram {
public:
    explicit Tool(const std::vector<std::string>& args) : ChildProgram(Arguments(args))
    {
        // ADD_FAILURE is non-fatal, so the test goes on and later waits fail with the child's
        // output attached.
        if (!started)
            ADD_FAILURE() << "cannot start zarnu-ipc";
    }

private:
    static std::vector<wxString> Arguments(const std::vector<std::string>& args)
    {
        // argv[0] is the staged tool's path, and the caller's arguments follow it in order.
        std::vector<wxString> argv{zarnu::test::StageDir() + "/platform-tools/zarnu-ipc"};
        for (const auto& arg : args)
            argv.push_back(wxString::FromUTF8(arg));
        return argv;
    }
};

}  // namespace

TEST(WindowMessages, RecordsTravelByteForByteBetweenThreadsAndTheSenderWaitsForTheHandler)
{
    std::vector<WindowMessage> received;
    const std::thread::id owner = std::this_thread::get_id();
    bool handledOnOwner = false;
    MessageWindow window("Receiver Window", [&](const WindowMessage& message) -> platform::MessageResult {
        handledOnOwner = std::this_thread::get_id() == owner;
        received.push_back(message);
        return 4242;
    });
    ASSERT_TRUE(window.IsOpen());
    EXPECT_TRUE(platform::WindowExists("Receiver Window"));

    // 1028 bytes covers all byte values several times over and includes the zero byte at index 10,
    // so truncation or stopping at a NUL would show.
    const std::string record = AllByteValues(1028);
    std::atomic<bool> returned{false};
    SendStatus status = SendStatus::Failed;
    platform::MessageResult result = 0;
    std::thread sender([&] {
        // Runs on another thread and blocks until the owner thread dispatches the record. The
        // handler's return value comes back through result.
        status = SendCopyData("Receiver Window", 0x5A5A, record.data(), record.size(), &result);
        returned = true;
    });
    // The record is queued for this thread; until it is handled the sender must wait.
    while (!platform::WaitForWindowMessages(1000)) {
    }
    // The record is pending but not yet dispatched, so the sender must still be blocked here.
    EXPECT_FALSE(returned);
    // Dispatching runs the handler on this thread and reports how many records it handled. That
    // releases the sender, so join cannot hang after this.
    EXPECT_EQ(platform::DispatchWindowMessages(), 1u);
    sender.join();

    EXPECT_EQ(status, SendStatus::Handled);
    EXPECT_EQ(result, 4242);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(handledOnOwner);
    EXPECT_EQ(received[0].title, "Receiver Window");
    EXPECT_EQ(received[0].dataWord, 0x5A5Au);
    EXPECT_EQ(received[0].data, record);
    // Sender and receiver are threads of one process, so the pid carried with the record is this
    // process's own.
    EXPECT_EQ(received[0].senderPid, ::getpid());
}

TEST(WindowMessages, TitlesAreExactAndAMissingWindowGetsNothing)
{
    int handled = 0;
    MessageWindow window("VYX IPC Window", [&](const WindowMessage&) -> platform::MessageResult { return ++handled; });
    ASSERT_TRUE(window.IsOpen());
    const char data[] = "x";
    // Each candidate differs from the open title only by case, a trailing space, being a prefix,
    // another word, or being empty. None may match.
    for (const char* other : {"vyx ipc window", "VYX IPC Window ", "VYX IPC", "RUZ IPC Window", ""}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(platform::WindowExists(other));
        EXPECT_EQ(SendCopyData(other, 0, data, 1), SendStatus::NoWindow);
    }
    EXPECT_EQ(platform::DispatchWindowMessages(), 0u);
    EXPECT_EQ(handled, 0);
}

TEST(WindowMessages, TheFolderIsPrivateAndClosingRemovesTheTitle)
{
    const std::string folder = platform::WindowMessageFolder();
    ASSERT_FALSE(folder.empty());
    ::chmod(folder.c_str(), 0755);  // loosened by someone: tightened again on next use
    {
        MessageWindow window("Private Window", [](const WindowMessage&) -> platform::MessageResult { return 0; });
        ASSERT_TRUE(window.IsOpen());
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        // The folder must be readable only by its owner, and the socket file below it must be
        // 0600.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        const std::string socket = SocketFileOf("Private");
        ASSERT_FALSE(socket.empty());
        ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // The window's destructor ran at the end of the block, so both the title and its socket file
    // must be gone.
    EXPECT_FALSE(platform::WindowExists("Private Window"));
    EXPECT_TRUE(SocketFileOf("Private").empty());
}

TEST(WindowMessages, SendingToItselfHandlesTheRecordWhileWaiting)
{
    const std::thread::id owner = std::this_thread::get_id();
    std::vector<std::string> seen;
    MessageWindow window("Self Window", [&](const WindowMessage& message) -> platform::MessageResult {
        EXPECT_EQ(std::this_thread::get_id(), owner);
        seen.push_back(message.data);
        return 7;
    });
    ASSERT_TRUE(window.IsOpen());
    platform::MessageResult result = 0;
    // The owner sends to its own window, so SendCopyData must dispatch its own queued record while
    // waiting. Otherwise it would wait for itself forever.
    EXPECT_EQ(SendCopyData("Self Window", 0, "1:hello", 7, &result), SendStatus::Handled);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(seen, std::vector<std::string>{"1:hello"});
}

TEST(WindowMessages, TwoOwnersSendingToEachOtherDoNotDeadlock)
{
    // This thread sends to B; B's owner, while handling that, sends back to A, whose owner
    // (this thread) is still waiting for its own send.
    std::vector<std::string> seenByA;
    MessageWindow a("Window A", [&](const WindowMessage& message) -> platform::MessageResult {
        seenByA.push_back(message.data);
        return 1;
    });
    ASSERT_TRUE(a.IsOpen());
    std::atomic<bool> bReady{false}, stop{false};
    SendStatus nestedStatus = SendStatus::Failed;
    std::thread ownerOfB([&] {
        MessageWindow b("Window B", [&](const WindowMessage&) -> platform::MessageResult {
            nestedStatus = SendCopyData("Window A", 0, "from B", 6);
            return 2;
        });
        bReady = b.IsOpen();
        while (!stop) {
            if (platform::WaitForWindowMessages(50))
                platform::DispatchWindowMessages();
        }
    });
    // Either signal is enough. The flag is set once B's constructor returns, and WindowExists sees
    // B as soon as its socket accepts connections.
    while (!bReady && !platform::WindowExists("Window B"))
        std::this_thread::yield();
    platform::MessageResult result = 0;
    // While blocked here, this thread must still dispatch A's records, so B's nested send to A can
    // finish and B's handler can return 2.
    EXPECT_EQ(SendCopyData("Window B", 0, "from A", 6, &result), SendStatus::Handled);
    stop = true;
    ownerOfB.join();
    EXPECT_EQ(result, 2);
    EXPECT_EQ(nestedStatus, SendStatus::Handled);
    EXPECT_EQ(seenByA, std::vector<std::string>{"from B"});
}

TEST(WindowMessages, ClosingAWindowFailsTheSendersStillWaiting)
{
    int handled = 0;
    auto window = std::make_unique<MessageWindow>(
        "Closing Window", [&](const WindowMessage&) -> platform::MessageResult { return ++handled; });
    ASSERT_TRUE(window->IsOpen());
    SendStatus status = SendStatus::Handled;
    // The default of Handled means a Failed result can only come from SendCopyData.
    std::thread sender([&] { status = SendCopyData("Closing Window", 0, "x", 1); });
    while (!platform::WaitForWindowMessages(1000)) {
    }
    // The window is destroyed while the record is queued but not yet dispatched. The waiting
    // sender must be failed, and the queued record must be dropped rather than handled later.
    window.reset();
    sender.join();
    EXPECT_EQ(status, SendStatus::Failed);
    EXPECT_EQ(platform::DispatchWindowMessages(), 0u);
    EXPECT_EQ(handled, 0);
}

TEST(WindowMessages, ALongRootPathStillWorks)
{
    std::string deep = platform::ToAnsi(zarnu::test::Root());
    // Grows the root to at least 200 characters, more than the 108 bytes a Linux sockaddr_un path
    // can hold, so a socket under it cannot be named by its plain path.
    while (deep.size() < 200)
        deep += "/deeper-folder-name";
    ASSERT_TRUE(platform::MakeFolders(wxString::FromUTF8(deep)));
    ::setenv("ZARNU_PLATFORM_ROOT", deep.c_str(), 1);
    std::string got;
    MessageWindow window("Deep Window", [&](const WindowMessage& message) -> platform::MessageResult {
        got = message.data;
        return 0;
    });
    ASSERT_TRUE(window.IsOpen());
    EXPECT_EQ(platform::WindowMessageFolder().rfind(deep, 0), 0u);
    EXPECT_EQ(SendCopyData("Deep Window", 0, "deep", 4), SendStatus::Handled);
    EXPECT_EQ(got, "deep");
}

TEST(WindowMessages, LongTitlesStayApartAndEachIsFoundExactly)
{
    // Both titles share the same 300-character prefix and differ only in their last character. A
    // title that is cut short would make them collide.
    const std::string base(300, 'T');
    std::vector<std::string> seen;
    MessageWindow first(base + "1", [&](const WindowMessage& m) -> platform::MessageResult {
        seen.push_back("1:" + m.data);
        return 0;
    });
    MessageWindow second(base + "2", [&](const WindowMessage& m) -> platform::MessageResult {
        seen.push_back("2:" + m.data);
        return 0;
    });
    ASSERT_TRUE(first.IsOpen());
    ASSERT_TRUE(second.IsOpen());
    EXPECT_EQ(SendCopyData(base + "2", 0, "b", 1), SendStatus::Handled);
    EXPECT_EQ(SendCopyData(base + "1", 0, "a", 1), SendStatus::Handled);
    // Only an exact title matches; the shared prefix alone does not reach either window.
    EXPECT_EQ(SendCopyData(base + "3", 0, "c", 1), SendStatus::NoWindow);
    EXPECT_EQ(seen, (std::vector<std::string>{"2:b", "1:a"}));
}

TEST(WindowMessages, ASecondProcessReceivesTheRecordAndJournalsIt)
{
    const std::string dump = platform::ToAnsi(zarnu::test::Root()) + "/dump";
    // With --count 1 the tool handles one record and then exits, and --dump writes the raw bytes
    // of each record into the dump folder.
    Tool client({"client", "--count", "1", "--dump", dump});
    ASSERT_TRUE(client.WaitForOutput("ready\n")) << client.Output();
    EXPECT_TRUE(platform::WindowExists("RUZ IPC Window"));

    // In this record byte 0 is 2 and the text starts at offset 4. The journal line below is the
    // title, that byte and the text, joined by '|'.
    std::string record(1028, '\0');
    record[0] = 2;
    const std::string text = "1:RefreshInstalledApps";
    record.replace(4, text.size(), text);
    record[1027] = '\x7f';  // the tool must keep every byte, also past the text
    platform::MessageResult result = 0;
    EXPECT_EQ(SendCopyData("RUZ IPC Window", 0, record.data(), record.size(), &result), SendStatus::Handled);
    // The tool's handler answers 1, and that value travels back across processes.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(client.Wait(), 0) << client.Output();

    std::string dumped;
    ASSERT_TRUE(platform::ReadWholeFile(wxString::FromUTF8(dump + "/record-1.bin"), dumped));
    EXPECT_EQ(dumped, record);
    EXPECT_EQ(platform::ReadJournal("ipc_received"),
              std::vector<std::string>{"RUZ IPC Window|2|1:RefreshInstalledApps"});
    EXPECT_FALSE(platform::WindowExists("RUZ IPC Window"));  // the tool closed it when it ended
}

TEST(WindowMessages, ASecondProcessSendsAndWaitsUntilTheRecordIsHandled)
{
    std::vector<std::string> received;
    bool senderWasWaiting = false;
    Tool* sender = nullptr;
    // The handler checks whether the tool process is still running, which shows that the sending
    // process is blocked while its record is handled.
    MessageWindow window("VYX IPC Window", [&](const WindowMessage& message) -> platform::MessageResult {
        senderWasWaiting = sender && !sender->Ended();
        received.push_back(message.data);
        return 0;
    });
    ASSERT_TRUE(window.IsOpen());
    Tool tool({"launch", "1234"});
    // Set only after the tool starts; until then the handler sees null and reports the sender as
    // not waiting.
    sender = &tool;
    ServeUntil([&] { return !received.empty(); });
    EXPECT_TRUE(senderWasWaiting);
    EXPECT_EQ(tool.Wait(), 0) << tool.Output();

    ASSERT_EQ(received.size(), 1u);
    ASSERT_EQ(received[0].size(), 1028u);
    EXPECT_EQ(received[0].substr(0, 4), std::string("\x01\0\0\0", 4));
    EXPECT_EQ(received[0].substr(4, 15), std::string("1234:LaunchVYX\0", 15));
    // The text "1234:LaunchVYX" ends at offset 18. From there through byte 1027 every byte must be
    // zero, NUL included.
    EXPECT_EQ(received[0].find_first_not_of('\0', 4 + 14), std::string::npos);

    // The tool reports a missing window instead of waiting.
    window.Close();
    Tool missing({"send", "VYX IPC Window", "1:x"});
    // Exit code 1 is how the tool reports a missing window; it must return rather than wait.
    EXPECT_EQ(missing.Wait(), 1);
}

TEST(WindowMessages, TheSocketOfADeadOwnerIsNotAWindowAndIsTakenOver)
{
    Tool owner({"own", "Stale Window"});
    ASSERT_TRUE(owner.WaitForOutput("ready\n"));
    EXPECT_TRUE(platform::WindowExists("Stale Window"));
    // Killing the tool leaves its socket file behind with no process listening on it.
    owner.Kill();  // no chance to remove its socket
    ASSERT_FALSE(SocketFileOf("Stale").empty());

    // A socket file with nobody accepting connections does not count as a window.
    EXPECT_FALSE(platform::WindowExists("Stale Window"));
    EXPECT_EQ(SendCopyData("Stale Window", 0, "x", 1), SendStatus::NoWindow);

    std::string got;
    // Opening the same title must take over the stale socket path rather than fail because the
    // file exists.
    MessageWindow window("Stale Window", [&](const WindowMessage& m) -> platform::MessageResult {
        got = m.data;
        return 0;
    });
    ASSERT_TRUE(window.IsOpen());
    EXPECT_EQ(SendCopyData("Stale Window", 0, "again", 5), SendStatus::Handled);
    EXPECT_EQ(got, "again");
}

TEST(WindowMessages, ALiveOwnerKeepsItsTitle)
{
    Tool owner({"own", "Held Window", "--count", "1"});
    ASSERT_TRUE(owner.WaitForOutput("ready\n"));
    int handledHere = 0;
    MessageWindow second("Held Window", [&](const WindowMessage&) -> platform::MessageResult { return ++handledHere; });
    // The live owner still accepts connections, so a second window of the same title must not
    // open.
    EXPECT_FALSE(second.IsOpen());
    second.Close();  // must not remove the owner's socket
    const std::string record(1028, '\0');
    // The record reaches the tool's window, not this process's closed one.
    EXPECT_EQ(SendCopyData("Held Window", 0, record.data(), record.size()), SendStatus::Handled);
    // The owner says it received the record before it ends; wait for that line itself.
    EXPECT_TRUE(owner.WaitForOutput("received 0 \n")) << owner.Output();
    EXPECT_EQ(owner.Wait(), 0);
    EXPECT_EQ(handledHere, 0);
}

// ---- Peers of another user (needs root, to act as another user in a child) ---------------

namespace {

// In a forked child: act as user nobody for the socket's peer credentials, while still
// being able to reach the root's 0700 folder (the file-system uid stays 0).
bool BecomeAnotherUserForSockets()
{
    // Changes only the effective uid, which is what the socket peer credentials report for this
    // process.
    if (::seteuid(65534) != 0)
        return false;
    ::setfsuid(0);
    // setfsuid with an invalid id such as -1 changes nothing and returns the current fs uid. This
    // checks that the fs uid really is 0.
    return static_cast<int>(::setfsuid(static_cast<uid_t>(-1))) == 0;
}

// Reads until end of file, retrying reads cut short by signals. It returns false on any other read
// error, and out keeps whatever arrived before it.
bool ReadAll(int fd, std::string& out)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        out.append(buffer, static_cast<size_t>(got));
    }
}

int ConnectRaw(const std::string& path)
{
    // Returns -1 if the socket cannot be created or the connection fails. It copies at most
    // sun_path minus one byte, so a longer path is cut short.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Replays bytes over a fresh connection and returns everything that comes back.
std::string Replay(const std::string& path, const std::string& bytes)
{
    // The marker is not empty, so a failed connection is not mistaken for a peer that closed
    // without answering.
    const int fd = ConnectRaw(path);
    if (fd < 0)
        return "<no connection>";
    std::string answer;
    // MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE. If the full frame is not
    // sent, answer stays empty.
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()))
        ReadAll(fd, answer);
    ::close(fd);
    return answer;
}

}  // namespace

TEST(WindowMessages, RecordsFromAnotherUserAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    // The child starts before any thread of ours exists; it waits for a frame to replay.
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    // Forking in a process with threads copies only the calling thread, so the child is created
    // while this test still runs on one thread.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        std::string job;
        // Blocks until the parent writes the job and closes its end of the pipe.
        ReadAll(toChild[0], job);  // "<path>\n<frame>"
        const size_t split = job.find('\n');
        std::string answer = "<cannot switch user>";
        if (BecomeAnotherUserForSockets() && split != std::string::npos)
            answer = Replay(job.substr(0, split), job.substr(split + 1));
        // The child always writes an answer, even an empty one, before _exit. _exit skips the test
        // framework's exit handlers, which belong to the parent.
        ssize_t ignored = ::write(fromChild[1], answer.data(), answer.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);

    // Capture a real frame: a plain listener stands at the title's socket for one send.
    std::string path;
    {
        // The window is opened only to learn its socket path. Closing it at the end of the block
        // frees that path for the plain listener.
        MessageWindow probe("Guarded Window", [](const WindowMessage&) -> platform::MessageResult { return 0; });
        ASSERT_TRUE(probe.IsOpen());
        path = SocketFileOf("Guarded");
    }
    ASSERT_FALSE(path.empty());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // The send connects to the plain listener, which stands where the window's socket would be,
    // and writes a real frame.
    std::thread capture([] { SendCopyData("Guarded Window", 0, "1:LaunchVYX", 11); });
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ::shutdown(accepted, SHUT_WR);  // no answer: the capturing send ends
    std::string frame;
    char buffer[256];
    // Reads until the payload text appears, so the frame holds at least the header and the
    // payload.
    while (frame.find("1:LaunchVYX") == std::string::npos) {
        const ssize_t got = ::read(accepted, buffer, sizeof(buffer));
        ASSERT_GT(got, 0);
        frame.append(buffer, static_cast<size_t>(got));
    }
    ::close(accepted);
    capture.join();
    ::close(listener);
    ::unlink(path.c_str());

    int handled = 0;
    MessageWindow window("Guarded Window", [&](const WindowMessage&) -> platform::MessageResult { return ++handled; });
    // The real window now binds the same path, since the listener's socket file was just unlinked.
    ASSERT_TRUE(window.IsOpen());

    // Another user's replay gets no answer, and nothing is queued for the handler.
    const std::string job = path + "\n" + frame;
    ASSERT_EQ(::write(toChild[1], job.data(), job.size()), static_cast<ssize_t>(job.size()));
    ::close(toChild[1]);
    // Serve meanwhile: a record that got through is handled (and fails the test), not left
    // waiting for an answer that the child would wait for forever.
    std::string childAnswer;
    // Alternates a zero-wait dispatch with a 20 ms poll of the pipe. The loop ends only when the
    // child closes its end, after writing whatever its replay got back.
    for (;;) {
        if (platform::WaitForWindowMessages(0))
            platform::DispatchWindowMessages();
        pollfd fd{fromChild[0], POLLIN, 0};
        if (::poll(&fd, 1, 20) <= 0)
            continue;
        char chunk[256];
        const ssize_t got = ::read(fromChild[0], chunk, sizeof(chunk));
        if (got <= 0)
            break;
        childAnswer.append(chunk, static_cast<size_t>(got));
    }
    ::close(fromChild[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // An empty answer means the refused connection was closed without a reply, rather than failing
    // to connect.
    EXPECT_EQ(childAnswer, "");
    EXPECT_EQ(platform::DispatchWindowMessages(), 0u);
    EXPECT_EQ(handled, 0);

    // The same frame from this user is handled and answered.
    std::string sameUserAnswer;
    std::thread replay([&] { sameUserAnswer = Replay(path, frame); });
    ServeUntil([&] { return handled == 1; });
    replay.join();
    // The same-user replay must be handled and answered, and the answer must be 16 bytes long.
    EXPECT_EQ(sameUserAnswer.size(), 16u);
}

TEST(WindowMessages, AWindowOfAnotherUserIsNotSentTo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    std::string path;
    {
        MessageWindow probe("Foreign Window", [](const WindowMessage&) -> platform::MessageResult { return 0; });
        ASSERT_TRUE(probe.IsOpen());
        // Learns the title's socket path and then frees it when the probe closes, so the child can
        // bind there.
        path = SocketFileOf("Foreign");
    }
    ASSERT_FALSE(path.empty());
    int fromChild[2];
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fromChild[0]);
        std::string report = "<cannot switch user>";
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // The bind happens after the user switch, so the socket belongs to another user, while fs
        // uid 0 still lets it be created in the 0700 folder.
        if (BecomeAnotherUserForSockets() && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(fd, 4) == 0) {
            // Signals the parent only once the socket is listening, so the parent's checks below
            // always find a live listener.
            ssize_t signalled = ::write(fromChild[1], "L", 1);  // listening
            (void)signalled;
            const int peer = ::accept(fd, nullptr, nullptr);
            std::string got;
            if (peer >= 0)
                ReadAll(peer, got);
            report = "got " + std::to_string(got.size());
        }
        ssize_t ignored = ::write(fromChild[1], report.data(), report.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fromChild[1]);
    char listening = 0;
    // If the child could not switch user or bind, it writes its report instead of 'L', and this
    // check fails.
    ASSERT_EQ(::read(fromChild[0], &listening, 1), 1);
    ASSERT_EQ(listening, 'L');

    // A live listener of another user must not count as the window, and no data may be sent to it.
    EXPECT_FALSE(platform::WindowExists("Foreign Window"));
    EXPECT_EQ(SendCopyData("Foreign Window", 0, "secret", 6), SendStatus::NoWindow);
    std::string report;
    // Reads until the child exits, after one connection has come in and been closed.
    ReadAll(fromChild[0], report);
    ::close(fromChild[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(report, "got 0");  // it was connected to, and dropped before any byte was sent
}
