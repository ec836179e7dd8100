#pragma once
// The adapter list of the IP helper interface (GetAdaptersInfo), as the simulated machine
// has it: the fact "network_adapters", a list of objects {"name", "description", "type",
// "address"} in list order ("type" the IF_TYPE number: 6 Ethernet, 71 wireless, 24
// loopback; "address" hexadecimal bytes, separated by "-" or ":" or not at all, at most 8).
// Without the fact the machine has one Ethernet adapter. The fact "adapters_failure" true
// makes every query fail. Never read from the real machine.
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr uint32_t kAdapterTypeEthernet = 6;
constexpr uint32_t kAdapterTypeLoopback = 24;
constexpr uint32_t kAdapterTypeWireless = 71;

constexpr size_t kMaxAdapterAddressLength = 8;

// One record of the list, 704 bytes like the Windows record it stands for; next links the
// records inside the caller's buffer (null after the last).
struct AdapterInfo {
    AdapterInfo* next;
    uint32_t comboIndex;
    char adapterName[260];
    char description[132];
    uint32_t addressLength;
    uint8_t address[kMaxAdapterAddressLength];
    uint32_t index;
    uint32_t type;
    unsigned char reserved[704 - 8 - 4 - 260 - 132 - 4 - kMaxAdapterAddressLength - 4 - 4];
};
static_assert(sizeof(AdapterInfo) == 704, "one adapter record is 704 bytes");

enum class AdapterQuery {
    Success,
    BufferOverflow,  // size now holds the bytes needed
    NoData,          // the machine has no adapter
    Failed,
};

// The two-call pattern of GetAdaptersInfo: fills buffer (size bytes) with the linked
// records, or says how many bytes it needs.
AdapterQuery GetAdaptersInfo(AdapterInfo* buffer, uint32_t& size);

}  // namespace platform
