// The upload's own reading of the control connection, against a scripted server on the
// loopback interface: replies of one line and of several, refusals, and what a broken or
// hostile server sends. A reply that cannot be read breaks the connection: no later reply
// could be matched to its command, so every later command fails at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FtpSupport.h"
#include "HostAddresses.h"
#include "LoopbackService.h"
#include "WaitUntil.h"

namespace {

// Accepts one connection, logs the client in, then answers the first CWD with the script
// (or closes the connection, or stays silent) and any later command with "250 ok".
// The server's side of the login; an empty text is never sent (silence).
struct ServerLogin {
    std::string greeting = "220 ready\r\n";
    std::string userReply = "331 password please\r\n";
    std::string passReply = "230 logged in\r\n";
};

class ScriptedServer {
public:
    enum class Then { Answer, Close, Silence };
    using Login = ServerLogin;

    ScriptedServer(std::string script, Then then, Login login = Login())
        : m_script(std::move(script)), m_then(then), m_login(std::move(login))
    {
        int port = 0;
        m_listener = zarnu::test::ListenOnLoopback(1, port);
        if (m_listener < 0)
            return;
        m_port = static_cast<unsigned short>(port);
        m_thread = std::thread([this] { Serve(); });
    }

    ~ScriptedServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_client >= 0)
            ::shutdown(m_client, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_client >= 0)
            ::close(m_client);
        ::close(m_listener);
    }

    unsigned short Port() const { return m_port; }
    bool Accepted() const { return m_accepted; }
    // The command lines received so far.
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    void Serve()
    {
        m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_client < 0)
            return;
        m_accepted = true;
        timeval limit{10, 0};  // a test that goes wrong still ends
        ::setsockopt(m_client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        Send(m_login.greeting);
        bool scripted = false;
        for (std::string line; ReadLine(line);) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back(line);
            }
            if (line.rfind("USER", 0) == 0) {
                Send(m_login.userReply);
            } else if (line.rfind("PASS", 0) == 0) {
                Send(m_login.passReply);
            } else if (line.rfind("CWD", 0) == 0 && !scripted) {
                scripted = true;
                if (m_then == Then::Close)
                    return (void)::shutdown(m_client, SHUT_RDWR);
                Send(m_script);
                if (m_then == Then::Silence)
                    return;
            } else {
                Send("250 ok\r\n");
            }
        }
    }

    bool ReadLine(std::string& line)
    {
        line.clear();
        for (char c; ::recv(m_client, &c, 1, 0) == 1;) {
            if (c == '\n')
                return true;
            if (c != '\r')
                line += c;
        }
        return false;
    }

    void Send(const std::string& bytes)
    {
        if (!bytes.empty())
            (void)::send(m_client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    std::string m_script;
    Then m_then;
    Login m_login;
    std::atomic<bool> m_accepted{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;  // guarded by m_mutex
    int m_listener = -1;
    int m_client = -1;
    unsigned short m_port = 0;
    std::thread m_thread;
};

std::string Repeated(const std::string& piece, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(OxbrelControlReplies, EachReplyIsReadWholeAndABrokenOneEndsTheConnection)
{
    using Then = ScriptedServer::Then;
    struct Case {
        const char* name;
        std::string script;
        Then then;
        bool accepted;     // the command's reply counts as positive
        bool stillUsable;  // the next command gets its own reply
    };
    const std::string longLine(oxbrel::ReportFtpClient::kMaxReplyLineBytes + 100, 'x');
    const Case cases[] = {
        {"one line", "250 done\r\n", Then::Answer, true, true},
        {"several lines", "250-first\r\n second\r\n250-third\r\n250 last\r\n", Then::Answer, true, true},
        {"other codes inside several lines", "250-a\r\n200 not the end\r\n250 end\r\n", Then::Answer, true, true},
        {"bare line feeds", "250 done\n", Then::Answer, true, true},
        {"a code without text", "250\r\n", Then::Answer, true, true},
        {"8-bit text", "250 caf\xe9\r\n", Then::Answer, true, true},
        {"refusal", "550 no such folder\r\n", Then::Answer, false, true},
        {"preliminary reply", "150 wait for it\r\n", Then::Answer, false, true},
        {"no code", "hello\r\n", Then::Answer, false, false},
        {"code out of range", "650 what\r\n", Then::Answer, false, false},
        {"wrong marker", "250+done\r\n", Then::Answer, false, false},
        {"line beyond the limit", longLine, Then::Answer, false, false},
        {"reply beyond the limit", "250-x\r\n" + Repeated("250-" + std::string(60, 'y') + "\r\n", 1100), Then::Answer,
         false, false},
        {"connection closed", "", Then::Close, false, false},
        {"unfinished reply, then silence", "250-first\r\n", Then::Silence, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script, c.then);
        ASSERT_NE(server.Port(), 0);
        oxbrel::ReportFtpClient client("reporter", "secret", 2);
        ASSERT_TRUE(client.ConnectAndLogIn("127.0.0.1", server.Port()));

        EXPECT_EQ(client.ChangeDir("/crashdumps"), c.accepted);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.MakeDir("/crashdumps/a1"), c.stillUsable);
        if (!c.stillUsable) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500))
                << "a broken connection fails the next command at once";
        }
    }
}

// The login, made by the upload thread with the same reading of replies: a greeting that
// may come late, a server that lets the user in without a password, refusals at each step,
// and a server that never greets, which costs the time-out and no more.
TEST(OxbrelControlReplies, LoginFollowsTheServersRepliesWithinTheTimeOut)
{
    using Login = ScriptedServer::Login;
    struct Case {
        const char* name;
        Login login;
        bool loggedIn;
        std::vector<std::string> lines;  // what the server received during the login
    };
    const Case cases[] = {
        {"user and password", Login(), true, {"USER reporter", "PASS secret"}},
        {"in without a password", {"220 ready\r\n", "230 welcome\r\n", ""}, true, {"USER reporter"}},
        {"greeting after a moment",
         {"120 soon\r\n220 ready\r\n", "331 go on\r\n", "230 in\r\n"},
         true,
         {"USER reporter", "PASS secret"}},
        {"greeting of several lines",
         {"220-welcome\r\n to the server\r\n220 ready\r\n", "331 go on\r\n", "230 in\r\n"},
         true,
         {"USER reporter", "PASS secret"}},
        {"busy server", {"421 too many users\r\n", "", ""}, false, {}},
        {"user refused", {"220 ready\r\n", "530 not you\r\n", ""}, false, {"USER reporter"}},
        {"password refused",
         {"220 ready\r\n", "331 go on\r\n", "530 wrong\r\n"},
         false,
         {"USER reporter", "PASS secret"}},
        {"no greeting", {"", "", ""}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server("250 done\r\n", ScriptedServer::Then::Answer, c.login);
        ASSERT_NE(server.Port(), 0);
        oxbrel::ReportFtpClient client("reporter", "secret", 2);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.ConnectAndLogIn("127.0.0.1", server.Port()), c.loggedIn);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the time-out is 2 s";
        EXPECT_EQ(client.IsLoggedIn(), c.loggedIn);
        EXPECT_EQ(server.Lines(), c.lines);
        EXPECT_EQ(client.ChangeDir("/crashdumps"), c.loggedIn) << "no command without the login";
    }
}

// A server that never greets, under a long time-out: an abort from another thread (the
// user's Cancel, the end of the program) ends the login's wait at once.
TEST(OxbrelControlReplies, AbortEndsALoginThatWaits)
{
    ScriptedServer server("250 done\r\n", ScriptedServer::Then::Answer, {"", "", ""});
    ASSERT_NE(server.Port(), 0);
    oxbrel::ReportFtpClient client("reporter", "secret", 600);
    std::atomic<bool> returned{false};
    std::thread login([&] {
        EXPECT_FALSE(client.ConnectAndLogIn("127.0.0.1", server.Port()));
        returned = true;
    });
    // The client waits for the greeting now.
    EXPECT_TRUE(zarnu::test::WaitUntil([&] { return server.Accepted(); }, 10000)) << "the client never connected";
    EXPECT_FALSE(returned);
    const auto start = std::chrono::steady_clock::now();
    client.AbortEverything();
    login.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(client.IsLoggedIn());
}

// The report server's name may stand for several addresses (a server with a second
// interface, a cluster, an address that moved): each is tried in the order the name service
// gives them until one lets the client in; only when none answers does the connection fail.
TEST(OxbrelControlReplies, EveryAddressOfTheServersNameIsTriedInItsOrder)
{
    const struct {
        const char* name;
        std::vector<std::string> addresses;  // the server listens on 127.0.0.1 only
        bool loggedIn;
    } cases[] = {
        {"the only address answers", {"127.0.0.1"}, true},
        {"the first refuses, the second answers", {"127.0.0.2", "127.0.0.1"}, true},
        {"two refuse, the third answers", {"127.0.0.2", "127.0.0.3", "127.0.0.1"}, true},
        {"every address refuses", {"127.0.0.2", "127.0.0.3"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server("", ScriptedServer::Then::Answer);
        ASSERT_NE(server.Port(), 0);
        const zarnu::test::HostAddresses host("report-server.test", c.addresses);
        oxbrel::ReportFtpClient client("reporter", "secret", 2);
        EXPECT_EQ(client.ConnectAndLogIn("report-server.test", server.Port()), c.loggedIn);
        EXPECT_EQ(server.Accepted(), c.loggedIn);
        if (c.loggedIn) {
            EXPECT_TRUE(zarnu::test::WaitUntil([&] { return server.Lines().size() >= 2; }, 10000));
            EXPECT_EQ(server.Lines().front(), "USER reporter");
        }
    }
}

}  // namespace
