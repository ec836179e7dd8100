/*
 * Loads a program's version resource into an owned buffer and keeps its fixed root block when one
 * is found, formatting file and product versions from it as four dotted parts.
 */
#include "FileVersionInfo.h"

#include "platform/Root.h"

namespace {

wxString FourParts(uint32_t mostSignificant, uint32_t leastSignificant)
{
    return wxString::Format("%u.%u.%u.%u", mostSignificant >> 16, mostSignificant & 0xFFFFu, leastSignificant >> 16,
                            leastSignificant & 0xFFFFu);
}

}  // namespace

FileVersionInfo::FileVersionInfo(const wxString& programPath) : m_path(platform::NativePath(programPath))
{
    const uint32_t size = platform::GetFileVersionInfoSize(m_path);
    // A size of zero means there is no resource, so m_fixed stays null and the fallback texts
    // apply.
    if (size == 0)
        return;
    m_buffer.reset(new unsigned char[size]);
    if (!platform::GetFileVersionInfo(m_path, size, m_buffer.get()))
        return;
    auto fixed = std::make_unique<platform::FixedFileInfo>();
    // m_fixed is set only when the root block is found; on any earlier failure it stays null.
    if (platform::QueryFixedFileInfo(m_buffer.get(), size, *fixed))
        m_fixed = std::move(fixed);
}

FileVersionInfo::~FileVersionInfo() = default;

wxString FileVersionInfo::GetFileVersion() const
{
    return m_fixed ? FourParts(m_fixed->fileVersionMS, m_fixed->fileVersionLS) : wxString("0.0.0.0");
}

wxString FileVersionInfo::GetProductVersion() const
{
    return m_fixed ? FourParts(m_fixed->productVersionMS, m_fixed->productVersionLS) : wxString("0.0.0.1");
}
