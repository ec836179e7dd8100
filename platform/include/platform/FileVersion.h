#pragma once
// Version resources of files, as GetFileVersionInfoSize, GetFileVersionInfo and
// VerQueryValue(..., "\\") see them.
//
// A version resource is the VS_VERSIONINFO block of a Windows file: wLength,
// wValueLength, wType, the UTF-16 key "VS_VERSION_INFO", padding to 4 bytes, then the
// fixed file information (VS_FIXEDFILEINFO, signature 0xFEEF04BD). The block is found
// wherever it lies in the file, so Windows files and our stand-ins (which carry the
// block written by MakeVersionResource) both answer.
#include <cstdint>
#include <string>

#include <wx/string.h>

namespace platform {

struct FixedFileInfo {
    uint32_t signature = 0;  // 0xFEEF04BD
    uint32_t structVersion = 0;
    uint32_t fileVersionMS = 0;  // major << 16 | minor
    uint32_t fileVersionLS = 0;  // build << 16 | revision
    uint32_t productVersionMS = 0;
    uint32_t productVersionLS = 0;
    uint32_t fileFlagsMask = 0;
    uint32_t fileFlags = 0;
    uint32_t fileOS = 0;
    uint32_t fileType = 0;
    uint32_t fileSubtype = 0;
    uint32_t fileDateMS = 0;
    uint32_t fileDateLS = 0;
};

constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;

// Size in bytes of the file's version resource; 0 when the file has none or cannot be read.
uint32_t GetFileVersionInfoSize(const wxString& path);
// Copies the version resource into data, at most size bytes. False when the file has
// none, cannot be read, or the resource does not fit.
bool GetFileVersionInfo(const wxString& path, uint32_t size, void* data);
// The fixed file information of a resource read above (the root block "\").
// False when the block is damaged or carries no fixed information.
bool QueryFixedFileInfo(const void* data, uint32_t size, FixedFileInfo& info);

// The bytes of a minimal version resource (file and product version alike), for
// stand-in files and tests. withFixedInfo false leaves the fixed information out.
std::string MakeVersionResource(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision,
                                bool withFixedInfo = true);

}  // namespace platform
