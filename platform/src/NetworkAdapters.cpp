/*
 * Fills a caller's buffer with network adapter records through a two-call size protocol. Adapters
 * come from the "network_adapters" fact as a JSON array, each entry's hex address parsed into
 * bytes and its texts cut to fit the record fields; when that fact is not an array, one fixed
 * Ethernet adapter is reported. A call with no buffer, or one smaller than the records need, only
 * learns the byte count and gets BufferOverflow; a second call with that much room gets the
 * records written and linked in order.
 */
#include "platform/NetworkAdapters.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Facts.h"

namespace platform {
namespace {

struct Adapter {
    std::string name;
    std::string description;
    uint32_t type = kAdapterTypeEthernet;
    std::vector<uint8_t> address;
};

// The value 0 to 15 of a hex digit in either case, -1 for any other character: 'B' gives 11, 'g'
// gives -1.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Dashes and colons are skipped wherever they fall, so "00-15-5D" and "00155d" give the same three
// bytes. Any other character, an odd digit count or too many bytes gives an empty address, never a
// partial one: for "0a:f", "0a" makes 0x0A, then "f" is left waiting for a second digit, so
// nothing is returned.
std::vector<uint8_t> ParseAddress(const std::string& text)
{
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        if (c == '-' || c == ':')
            continue;
        const int digit = HexDigit(c);
        if (digit < 0)
            return {};
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0 || bytes.size() > kMaxAdapterAddressLength)
        return {};
    return bytes;
}

std::vector<Adapter> MachineAdapters()
{
    const Json::Value list = Fact("network_adapters");
    // A fact that is unset or not an array reports this single fixed adapter; an array, even an
    // empty one, is taken as it is.
    if (!list.isArray()) {
        Adapter ethernet;
        ethernet.name = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
        ethernet.description = "Intel(R) Ethernet Connection I219-LM";
        ethernet.address = {0x00, 0x15, 0x5d, 0x4a, 0x2b, 0x01};
        return {ethernet};
    }
    std::vector<Adapter> adapters;
    for (const Json::Value& item : list) {
        // Non-object entries are dropped. Missing fields fall back to empty text, the Ethernet
        // type and an empty address, so an array with no objects leads to NoData.
        if (!item.isObject())
            continue;
        Adapter adapter;
        adapter.name = item.get("name", "").asString();
        adapter.description = item.get("description", "").asString();
        adapter.type = item.get("type", kAdapterTypeEthernet).asUInt();
        adapter.address = ParseAddress(item.get("address", "").asString());
        adapters.push_back(adapter);
    }
    return adapters;
}

// Copies at most size - 1 bytes and always ends with a terminator, so size must be at least 1:
// "abcdef" into a 4-byte field becomes "abc".
void CopyText(char* target, size_t size, const std::string& text)
{
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

}  // namespace

AdapterQuery GetAdaptersInfo(AdapterInfo* buffer, uint32_t& size)
{
    // Checked before anything else, so this failure wins even over a size query.
    if (FactBool("adapters_failure"))
        return AdapterQuery::Failed;
    const std::vector<Adapter> adapters = MachineAdapters();
    if (adapters.empty())
        return AdapterQuery::NoData;
    // One record per adapter: three adapters need 3 * sizeof(AdapterInfo) bytes.
    const uint32_t needed = static_cast<uint32_t>(adapters.size() * sizeof(AdapterInfo));
    // size is written only here; after a successful fill the caller's value stays as it was.
    if (!buffer || size < needed) {
        size = needed;
        return AdapterQuery::BufferOverflow;
    }
    // Zeroing first leaves unused text and address bytes at zero.
    std::memset(buffer, 0, needed);
    for (size_t i = 0; i < adapters.size(); ++i) {
        AdapterInfo& record = buffer[i];
        // The links point into the caller's buffer, so the list is only valid while that buffer
        // is.
        record.next = i + 1 < adapters.size() ? &buffer[i + 1] : nullptr;
        // Both indexes are the adapter's position counted from 1.
        record.comboIndex = static_cast<uint32_t>(i + 1);
        record.index = static_cast<uint32_t>(i + 1);
        CopyText(record.adapterName, sizeof record.adapterName, adapters[i].name);
        CopyText(record.description, sizeof record.description, adapters[i].description);
        record.type = adapters[i].type;
        record.addressLength = static_cast<uint32_t>(adapters[i].address.size());
        // ParseAddress already kept the length within kMaxAdapterAddressLength.
        std::memcpy(record.address, adapters[i].address.data(), adapters[i].address.size());
    }
    return AdapterQuery::Success;
}

}  // namespace platform
