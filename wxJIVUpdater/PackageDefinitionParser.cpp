/*
 * Reads a package definition from bytes or from a file through the guarded XML loader. It then
 * picks a module under the "modules" root: the first one, or the one whose name attribute matches.
 * A fresh InstallationDetails is filled from that module's extract folder, installed_by and the
 * section of the requested machine side. The caller's details are replaced only when reading
 * succeeds. A text failure is logged at Debug, a file failure at Error.
 * ParseConfigFileAndGetInstallationDetails picks the side from IsZarnuServer.
 */
#include "PackageDefinitionParser.h"

#include <wx/xml/xml.h>

#include "Logger.h"
#include "PrintServerFacts.h"
#include "XmlSafeLoad.h"

namespace {

// Element content: the text of the first text or CDATA child, untouched.
wxString Content(const wxXmlNode* node)
{
    return node->GetNodeContent();
}

wxString TrimmedContent(const wxXmlNode* node)
{
    wxString text = node->GetNodeContent();
    // Surrounding whitespace is trimmed at the end first, then at the start.
    text.Trim(true).Trim(false);
    return text;
}

bool IsElement(const wxXmlNode* node, const char* name)
{
    // The name must match exactly, case included.
    return node->GetType() == wxXML_ELEMENT_NODE && node->GetName() == name;
}

// Calls f for every child element, in document order.
template <typename F>
void ForEachChildElement(const wxXmlNode* parent, F f)
{
    for (const wxXmlNode* child = parent->GetChildren(); child; child = child->GetNext())
        if (child->GetType() == wxXML_ELEMENT_NODE)
            f(child);
}

// The content of the last child element of that name; empty without one.
wxString LastChildContent(const wxXmlNode* parent, const char* name, bool trimmed)
{
    // A later element of the same name overwrites an earlier one: with two source elements, the
    // second wins.
    wxString text;
    ForEachChildElement(parent, [&](const wxXmlNode* child) {
        if (child->GetName() == name)
            text = trimmed ? TrimmedContent(child) : Content(child);
    });
    return text;
}

void ReadCommands(const wxXmlNode* list, wxArrayString& commands)
{
    // Cleared on each call, so a second preinstall or postinstall element replaces the first
    // rather than adding to it. Empty cmd elements are kept as empty commands.
    commands.clear();
    ForEachChildElement(list, [&](const wxXmlNode* cmd) {
        if (cmd->GetName() == "cmd")
            commands.push_back(Content(cmd));
    });
}

void ReadExecutables(const wxXmlNode* list, std::vector<ExecutableEntry>& executables)
{
    // Cleared as in ReadCommands: the last executables element wins.
    executables.clear();
    ForEachChildElement(list, [&](const wxXmlNode* execute) {
        if (execute->GetName() != "execute")
            return;
        ExecutableEntry entry;
        // With several path elements the last one is kept. Parameters keep their document order.
        ForEachChildElement(execute, [&](const wxXmlNode* part) {
            if (part->GetName() == "path")
                entry.m_path = Content(part);
            else if (part->GetName() == "param")
                entry.m_parameters.push_back(Content(part));
        });
        // An execute element without a path is dropped.
        if (!entry.m_path.empty())
            executables.push_back(entry);
    });
}

void ReadCopies(const wxXmlNode* list, std::vector<CopyEntry>& copies)
{
    copies.clear();
    ForEachChildElement(list, [&](const wxXmlNode* copy) {
        if (copy->GetName() != "copy")
            return;
        // delete_source is accepted and has no effect: every copy source is moved.
        CopyEntry entry;
        entry.m_source = LastChildContent(copy, "source", false);
        entry.m_destination = LastChildContent(copy, "destination", false);
        // A copy needs both a source and a destination, which are kept untrimmed.
        if (!entry.m_source.empty() && !entry.m_destination.empty())
            copies.push_back(entry);
    });
}

void ReadRegistryEntries(const wxXmlNode* list, std::vector<RegistryEntry>& entries)
{
    entries.clear();
    ForEachChildElement(list, [&](const wxXmlNode* reg) {
        if (reg->GetName() != "reg")
            return;
        RegistryEntry entry;
        // Unlike copies, registry names and data are trimmed. An entry whose value is empty after
        // trimming is dropped.
        entry.m_name = LastChildContent(reg, "key", true);
        entry.m_data = LastChildContent(reg, "value", true);
        if (!entry.m_name.empty() && !entry.m_data.empty())
            entries.push_back(entry);
    });
}

void ReadSystemRestart(const wxXmlNode* node, InstallationDetails& details)
{
    const wxString level = TrimmedContent(node);
    // Any other level leaves the restart flag as it was: the fresh record's default, or an earlier
    // system_restart element's value. The log line is written either way.
    if (level == "1")
        details.m_systemRestart = RESTART_REQUESTED;
    else if (level == "2")
        details.m_systemRestart = RESTART_FORCED;
    VYX_LOG(Trace) << "Modify system restart flag to " << details.m_systemRestart;
}

void ReadSection(const wxXmlNode* section, InstallationDetails& details)
{
    ForEachChildElement(section, [&](const wxXmlNode* node) {
        const wxString& name = node->GetName();
        if (name == "preinstall")
            ReadCommands(node, details.m_preinstallCommands);
        else if (name == "postinstall")
            ReadCommands(node, details.m_postinstallCommands);
        else if (name == "executables")
            ReadExecutables(node, details.m_executables);
        else if (name == "copies")
            ReadCopies(node, details.m_copies);
        else if (name == "write_version_registry")
            details.m_writeVersionRegistry = true;  // presence alone; the content is not read
        else if (name == "target_path")
            details.m_targetPath = Content(node);
        else if (name == "system_restart")
            ReadSystemRestart(node, details);
        else if (name == "registry")
            ReadRegistryEntries(node, details.m_registryEntries);
        else if (name == "installer_flags")
            ForEachChildElement(
                node, [&](const wxXmlNode* flag) { details.m_installerFlags[flag->GetName()] = TrimmedContent(flag); });
        // show_progress and anything else: accepted, not used
    });
}

const wxXmlNode* SelectModule(const wxXmlNode* root, const wxString& moduleName)
{
    // Only direct children of the root are looked at, and the first match in document order is
    // taken.
    for (const wxXmlNode* node = root->GetChildren(); node; node = node->GetNext()) {
        if (!IsElement(node, "module"))
            continue;
        // With no module name asked for, the first module is taken whatever its name.
        if (moduleName.empty())
            return node;
        wxString name;
        // A module without a name attribute never matches a name that is asked for.
        if (node->GetAttribute(wxS("name"), &name) && name == moduleName)
            return node;
    }
    return nullptr;
}

enum class ParseFailure { None, WrongRoot, NoModule };

// Reads the module of a loaded document into details.
ParseFailure Read(const wxXmlDocument& document, const wxString& moduleName, bool serverSide,
                  InstallationDetails& details)
{
    const wxXmlNode* root = document.GetRoot();
    if (!root || root->GetName() != "modules")
        return ParseFailure::WrongRoot;
    const wxXmlNode* module = SelectModule(root, moduleName);
    if (!module)
        return ParseFailure::NoModule;

    // A fresh record: an element that this definition lacks gets its default, never a
    // value left from an earlier definition.
    InstallationDetails parsed;
    // Only the section of this machine side is read; the other side's section is skipped.
    const char* const sectionName = serverSide ? "server" : "client";
    ForEachChildElement(module, [&](const wxXmlNode* node) {
        const wxString& name = node->GetName();
        if (name == "extract_folder") {
            // When extract_folder appears more than once, the last one wins.
            parsed.m_extractFolder = Content(node);  // an empty one is kept: nothing to extract
        } else if (name == "installed_by") {
            const wxString installedBy = Content(node);
            // An empty installed_by keeps the default.
            if (!installedBy.empty())
                parsed.m_installedBy = installedBy;
        } else if (name == sectionName) {
            ReadSection(node, parsed);
        }
        // description, the other machine side and anything else: skipped
    });
    // This is the only write to the caller's details, so a failed read leaves them as they were.
    details = parsed;
    return ParseFailure::None;
}

const char* Describe(ParseFailure failure)
{
    switch (failure) {
    case ParseFailure::WrongRoot: return "root element is not modules";
    case ParseFailure::NoModule: return "no module element qualifies";
    case ParseFailure::None: break;
    }
    // "read" is returned for None.
    return "read";
}

}  // namespace

bool ParsePackageDefinitionText(const std::string& bytes, const wxString& moduleName, bool serverSide,
                                InstallationDetails& details)
{
    wxXmlDocument document;
    const XmlLoadStatus status = LoadXmlBytesSafely(bytes, document);
    if (status != XmlLoadStatus::Loaded) {
        VYX_LOG(Debug) << "Package definition rejected: " << XmlLoadStatusText(status);
        return false;
    }
    // Parsed the same way as a file, but logged at Debug and without a path.
    const ParseFailure failure = Read(document, moduleName, serverSide, details);
    if (failure != ParseFailure::None)
        VYX_LOG(Debug) << "Package definition rejected: " << Describe(failure);
    return failure == ParseFailure::None;
}

bool ParsePackageDefinitionFile(const wxString& path, const wxString& moduleName, bool serverSide,
                                InstallationDetails& details)
{
    // Loaded through the guarded loader: a hostile definition (nested without end, with
    // entity declarations, huge) is refused before the XML library builds anything.
    wxXmlDocument document;
    const XmlLoadStatus status = LoadXmlFileSafely(path, document);
    if (status != XmlLoadStatus::Loaded) {
        VYX_LOG(Error) << "Package definition " << path << " not read: " << XmlLoadStatusText(status);
        return false;
    }
    const ParseFailure failure = Read(document, moduleName, serverSide, details);
    if (failure != ParseFailure::None) {
        VYX_LOG(Error) << "Package definition " << path << " " << Describe(failure)
                       << (moduleName.empty() ? wxString() : wxS(" (module ") + moduleName + wxS(")"));
        return false;
    }
    VYX_LOG(Info) << "Package definition read: " << path << " (" << (serverSide ? "server" : "client") << ")";
    return true;
}

bool ParseConfigFileAndGetInstallationDetails(const wxString& path, const wxString& moduleName,
                                              InstallationDetails& details)
{
    // The machine side is decided here, by IsZarnuServer.
    return ParsePackageDefinitionFile(path, moduleName, IsZarnuServer(), details);
}
