// The upload's own reading of the control connection, against a scripted server on the
// loopback interface: replies of one line and of several, refusals, and what a broken or
// hostile server sends. A reply that cannot be read breaks the connection: no later reply
// could be matched to its command, so every later command fails at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "FtpSupport.h"
#include "LoopbackService.h"

namespace {

// Accepts one connection, logs the client in, then answers the first CWD with the script
// (or closes the connection, or stays silent) and any later command with "250 ok".
class ScriptedServer {
public:
    enum class Then { Answer, Close, Silence };

    ScriptedServer(std::string script, Then then) : m_script(std::move(script)), m_then(then)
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

private:
    void Serve()
    {
        m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_client < 0)
            return;
        timeval limit {10, 0};  // a test that goes wrong still ends
        ::setsockopt(m_client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        Send("220 ready\r\n");
        bool scripted = false;
        for (std::string line; ReadLine(line);) {
            if (line.rfind("USER", 0) == 0) {
                Send("331 password please\r\n");
            } else if (line.rfind("PASS", 0) == 0) {
                Send("230 logged in\r\n");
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

    void Send(const std::string& bytes) { (void)::send(m_client, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    std::string m_script;
    Then m_then;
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
        bool accepted;      // the command's reply counts as positive
        bool stillUsable;   // the next command gets its own reply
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
        {"reply beyond the limit", "250-x\r\n" + Repeated("250-" + std::string(60, 'y') + "\r\n", 1100),
         Then::Answer, false, false},
        {"connection closed", "", Then::Close, false, false},
        {"unfinished reply, then silence", "250-first\r\n", Then::Silence, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script, c.then);
        ASSERT_NE(server.Port(), 0);
        oxbrel::ReportFtpClient client;
        client.SetUser("reporter");
        client.SetPassword("secret");
        client.SetDefaultTimeout(2);
        client.SetPassive(true);
        ASSERT_TRUE(client.ConnectAndHandOver("127.0.0.1", server.Port()));

        EXPECT_EQ(client.ChangeDir("/crashdumps"), c.accepted);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.MakeDir("/crashdumps/a1"), c.stillUsable);
        if (!c.stillUsable) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500))
                << "a broken connection fails the next command at once";
        }
    }
}

}  // namespace
