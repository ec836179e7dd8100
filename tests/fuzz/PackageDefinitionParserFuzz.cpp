// fuzz-libs: zarnu_engine
// The package-definition parser on arbitrary "config.xml" bytes, for both machine sides
// and a named module, and the installer's whole-definition check on what it reads. A definition that parses must never hand the installer an entry
// the parser is meant to drop, nor a restart level that is not one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PackageDefinitionChecks.h"
#include "PackageDefinitionParser.h"

namespace {

void Check(const InstallationDetails& d)
{
    if (d.m_systemRestart < RESTART_NONE || d.m_systemRestart > RESTART_FORCED)
        std::abort();
    for (const ExecutableEntry& e : d.m_executables)
        if (e.m_path.empty())
            std::abort();
    for (const CopyEntry& c : d.m_copies)
        if (c.m_source.empty() || c.m_destination.empty())
            std::abort();
    for (const RegistryEntry& r : d.m_registryEntries) {
        if (r.m_name.empty() || r.m_data.empty())
            std::abort();
        wxString trimmed = r.m_name;
        if (trimmed.Trim(true).Trim(false) != r.m_name)
            std::abort();
    }
    if (d.m_installedBy.empty())
        std::abort();

    // What the installer's whole-definition check lets through stays inside its folders
    // and leaves the fixed values and other programs' keys alone.
    wxString cause;
    if (!ValidatePackageDefinition(d, wxS("HotFolderTool"), cause)) {
        if (cause.empty())
            std::abort();
        return;
    }
    wxString relative;
    for (const ExecutableEntry& e : d.m_executables)
        if (!CheckRelativeDefinitionPath(e.m_path, relative, cause))
            std::abort();
    for (const CopyEntry& c : d.m_copies)
        if (!CheckRelativeDefinitionPath(c.m_source, relative, cause) || !c.m_destination.StartsWith(wxS("VYX_")) ||
            !CheckTokenPathTail(c.m_destination, cause))
            std::abort();
    for (const RegistryEntry& r : d.m_registryEntries)
        if (IsFixedPackageValueName(r.m_name) || !IsRegistryValueWithinLimits(r.m_name, r.m_data))
            std::abort();
    const auto status = d.m_installerFlags.find(wxS("install_status_path"));
    if (status != d.m_installerFlags.end() && !status->second.empty() &&
        !IsOwnInstallStatusPath(status->second, wxS("HotFolderTool")))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (bool server : {false, true}) {
        InstallationDetails details;
        if (ParsePackageDefinitionText(bytes, wxString(), server, details))
            Check(details);
    }
    InstallationDetails named;
    named.m_targetPath = wxS("untouched");
    if (ParsePackageDefinitionText(bytes, wxS("HotFolderTool"), false, named))
        Check(named);
    else if (named.m_targetPath != wxS("untouched"))
        std::abort();  // a failed parse leaves the record as it was
    return 0;
}
