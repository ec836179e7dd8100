#pragma once
// A loopback port that nothing listens on, held for the life of the object: the socket is
// bound (so no other process can take the port meanwhile) but never listens, so every
// connection to it is refused at once. For the tests that need "no connector" without
// relying on a fixed port being free on a shared machine.
//
//   zarnu::test::ReservedPort nothing;
//   WriteTextFile(CloudConnector::PortFilePath(), nothing.Text());
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace zarnu::test {

class ReservedPort {
public:
    ReservedPort()
    {
        m_ipv4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_ipv4 >= 0 && ::bind(m_ipv4, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_ipv4, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        // "localhost" may be tried over IPv6 first: the same port there, when the system has it.
        m_ipv6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address6{};
        address6.sin6_family = AF_INET6;
        address6.sin6_addr = in6addr_loopback;
        address6.sin6_port = htons(static_cast<uint16_t>(m_port));
        if (m_ipv6 >= 0 && m_port != 0)
            ::bind(m_ipv6, reinterpret_cast<sockaddr*>(&address6), sizeof address6);
    }
    ~ReservedPort()
    {
        if (m_ipv4 >= 0)
            ::close(m_ipv4);
        if (m_ipv6 >= 0)
            ::close(m_ipv6);
    }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    int Port() const { return m_port; }
    std::string Text() const { return std::to_string(m_port); }

private:
    int m_ipv4 = -1;
    int m_ipv6 = -1;
    int m_port = 0;
};

}  // namespace zarnu::test
