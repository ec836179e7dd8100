// A host name that resolves to several addresses, in the order a test gives them, without
// touching the machine's name service: the C library's getaddrinfo, as the code under test
// calls it, answers "ZARNU_TEST_HOST_ADDRESSES" ("<name>=<address>,<address>...") itself and
// passes every other name on. Compiled into the test program (its definition wins over the
// C library's for the program's own code). See HostAddresses.h.
#include "HostAddresses.h"

#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using GetAddressInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetAddressInfo RealGetAddressInfo()
{
    static const GetAddressInfo real = reinterpret_cast<GetAddressInfo>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real;
}

// The addresses given for the name, or null when the name is not the test's.
const char* AddressesFor(const char* node)
{
    const char* setting = std::getenv(zarnu::test::kHostAddressesVariable);
    if (!node || !setting)
        return nullptr;
    const char* equals = std::strchr(setting, '=');
    if (!equals || std::string(setting, equals) != node)
        return nullptr;
    return equals + 1;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    const GetAddressInfo real = RealGetAddressInfo();
    const char* addresses = AddressesFor(node);
    if (!addresses)
        return real(node, service, hints, result);
    // Each address as the C library makes it for a numeric host, the answers chained in the
    // order given: freeaddrinfo frees the chain node by node, as its own.
    addrinfo numeric{};
    if (hints)
        numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    addrinfo* first = nullptr;
    addrinfo** tail = &first;
    std::string list(addresses);
    for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string address = list.substr(at, comma - at);
        at = comma + 1;
        addrinfo* found = nullptr;
        if (address.empty() || real(address.c_str(), service, &numeric, &found) != 0)
            continue;  // another family than the one asked for
        *tail = found;
        while (*tail)
            tail = &(*tail)->ai_next;
    }
    *result = first;
    return first ? 0 : EAI_NONAME;
}
