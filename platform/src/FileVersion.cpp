/*
 * Finds and builds a version resource block: a little-endian header of three 16-bit words, the
 * UTF-16LE key, zero padding to 4 bytes and 52 bytes of fixed information. A file is read whole
 * and scanned for the key instead of being parsed by its section tables. GetFileVersionInfoSize
 * and GetFileVersionInfo run the same search, so the size and the copied bytes agree while the
 * file stays the same. MakeVersionResource writes a block that FindBlock and QueryFixedFileInfo
 * accept.
 */
#include "platform/FileVersion.h"

#include <algorithm>
#include <cstring>

#include "platform/Files.h"

namespace platform {
namespace {

// "VS_VERSION_INFO" and its terminator in UTF-16LE.
const std::string& VersionKey()
{
    // Each character followed by a zero byte, plus a two-byte terminator: 15 × 2 + 2 = 32 bytes.
    static const std::string key = [] {
        std::string bytes;
        for (const char c : std::string("VS_VERSION_INFO")) {
            bytes.push_back(c);
            bytes.push_back('\0');
        }
        bytes.append(2, '\0');
        return bytes;
    }();
    return key;
}

constexpr size_t kHeaderSize = 6;  // wLength, wValueLength, wType
constexpr size_t kFixedInfoSize = 13 * 4;
// The fixed information starts after the header and the key, aligned to 4 bytes.
size_t ValueOffset()
{
    // Rounds up to a multiple of 4: 6 + 32 = 38 becomes 40.
    return (kHeaderSize + VersionKey().size() + 3) & ~size_t(3);
}

uint16_t Read16(const unsigned char* p)
{
    // Little-endian: the bytes 0x34 0x12 give 0x1234.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Read32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v)
{
    Put16(out, static_cast<uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

// Version resources are small and sit in the file's resource section; files larger than
// this are not searched.
constexpr size_t kLargestSearchedFile = 256u * 1024 * 1024;

// Offset and length of the first well-formed block in the file's bytes.
bool FindBlock(const std::string& bytes, size_t& offset, size_t& length)
{
    const std::string& key = VersionKey();
    size_t at = 0;
    // A key without a plausible header before it is skipped, and the search resumes one byte
    // later.
    while ((at = bytes.find(key, at)) != std::string::npos) {
        if (at >= kHeaderSize) {
            const size_t start = at - kHeaderSize;
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + start);
            const size_t blockLength = Read16(p);
            // wLength must cover at least the header and the key and end inside the file.
            if (blockLength >= kHeaderSize + key.size() && start + blockLength <= bytes.size()) {
                offset = start;
                length = blockLength;
                return true;
            }
        }
        ++at;
    }
    return false;
}

bool ReadBlock(const wxString& path, std::string& block)
{
    std::string bytes;
    // The whole file is read before its size is compared with the limit.
    if (!ReadWholeFile(path, bytes) || bytes.size() > kLargestSearchedFile)
        return false;
    size_t offset = 0;
    size_t length = 0;
    if (!FindBlock(bytes, offset, length))
        return false;
    block = bytes.substr(offset, length);
    return true;
}

}  // namespace

uint32_t GetFileVersionInfoSize(const wxString& path)
{
    std::string block;
    // 0 means no block was found or the file could not be read.
    return ReadBlock(path, block) ? static_cast<uint32_t>(block.size()) : 0;
}

bool GetFileVersionInfo(const wxString& path, uint32_t size, void* data)
{
    std::string block;
    // The caller's buffer must hold the whole block, as GetFileVersionInfoSize reports it.
    if (data == nullptr || !ReadBlock(path, block) || block.size() > size)
        return false;
    std::memcpy(data, block.data(), block.size());
    return true;
}

bool QueryFixedFileInfo(const void* data, uint32_t size, FixedFileInfo& info)
{
    const auto* p = static_cast<const unsigned char*>(data);
    if (p == nullptr || size < ValueOffset())
        return false;
    // A wLength beyond the caller's size is clipped to it, so every read stays inside the buffer.
    const size_t blockLength = std::min<size_t>(Read16(p), size);
    const size_t valueLength = Read16(p + 2);
    // Both the declared value length and the block must leave room for all 13 fields after offset
    // 40, that is at least 92 bytes.
    if (valueLength < kFixedInfoSize || ValueOffset() + kFixedInfoSize > blockLength)
        return false;
    if (std::memcmp(p + kHeaderSize, VersionKey().data(), VersionKey().size()) != 0)
        return false;
    const unsigned char* v = p + ValueOffset();
    // The signature is checked before any field is copied, so info is only written on success.
    if (Read32(v) != kFixedFileInfoSignature)
        return false;
    uint32_t* fields[] = {&info.signature,        &info.structVersion,    &info.fileVersionMS, &info.fileVersionLS,
                          &info.productVersionMS, &info.productVersionLS, &info.fileFlagsMask, &info.fileFlags,
                          &info.fileOS,           &info.fileType,         &info.fileSubtype,   &info.fileDateMS,
                          &info.fileDateLS};
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i)
        *fields[i] = Read32(v + 4 * i);
    return true;
}

std::string MakeVersionResource(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision, bool withFixedInfo)
{
    const uint32_t ms = (static_cast<uint32_t>(major) << 16) | minor;
    const uint32_t ls = (static_cast<uint32_t>(build) << 16) | revision;
    std::string value;
    if (withFixedInfo) {
        const uint32_t fields[] = {
            kFixedFileInfoSignature, 0x00010000u, ms, ls, ms, ls, 0x3Fu, 0, 0x40004u, 1, 0, 0, 0};
        for (uint32_t f : fields)
            Put32(value, f);
    }
    std::string block;
    // 92 bytes with the fixed information, 40 without; wValueLength is then 52 or 0, and
    // QueryFixedFileInfo refuses a block without it.
    const size_t total = ValueOffset() + value.size();
    Put16(block, static_cast<uint16_t>(total));
    Put16(block, static_cast<uint16_t>(value.size()));
    Put16(block, 0);  // binary value
    block += VersionKey();
    // Pads with zeros after the key up to offset 40.
    block.resize(ValueOffset(), '\0');
    block += value;
    return block;
}

}  // namespace platform
