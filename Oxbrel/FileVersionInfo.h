#pragma once
// A program's version resource, held while the report XML is built.
#include <cstdint>
#include <memory>
#include <wx/string.h>

#include "platform/FileVersion.h"

class FileVersionInfo {
public:
    // Reads the version resource of the program (a path of the system; "\" separators are
    // taken as the platform's). A program without one falls back on the texts below.
    explicit FileVersionInfo(const wxString& programPath);
    ~FileVersionInfo();
    FileVersionInfo(const FileVersionInfo&) = delete;
    FileVersionInfo& operator=(const FileVersionInfo&) = delete;

    // "major.minor.build.revision" of the file version; "0.0.0.0" without a resource.
    wxString GetFileVersion() const;
    // The same for the product version; "0.0.0.1" without a resource.
    wxString GetProductVersion() const;

    bool HasFixedInfo() const { return m_fixed != nullptr; }

private:
    std::unique_ptr<unsigned char[]> m_buffer;         // the resource bytes, null when there is none
    std::unique_ptr<platform::FixedFileInfo> m_fixed;  // the root block, null when absent
    wxString m_path;
};
