#pragma once
// A host name of the test's own that resolves to several addresses in a given order (the
// first refusing, say, and the next answering), for the code that must try a server's other
// addresses. The machine's name service is not changed: a test program that compiles
// HostAddresses.cpp in answers the name itself.
//
//   HostAddresses name("report-server.test", {"127.0.0.2", "127.0.0.1"});
//   client.ConnectAndLogIn("report-server.test", port);
#include <cstdlib>
#include <string>
#include <vector>

namespace zarnu::test {

inline constexpr const char* kHostAddressesVariable = "ZARNU_TEST_HOST_ADDRESSES";

// While it lives, the name resolves to the addresses (numeric, IPv4 or IPv6), in their order.
class HostAddresses {
public:
    HostAddresses(const std::string& name, const std::vector<std::string>& addresses)
    {
        std::string value = name + "=";
        for (size_t i = 0; i < addresses.size(); ++i)
            value += (i ? "," : "") + addresses[i];
        ::setenv(kHostAddressesVariable, value.c_str(), 1);
    }
    ~HostAddresses() { ::unsetenv(kHostAddressesVariable); }
    HostAddresses(const HostAddresses&) = delete;
    HostAddresses& operator=(const HostAddresses&) = delete;
};

}  // namespace zarnu::test
