#include "WEJXmlFileParser.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <string_view>

#include <wx/arrstr.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>
#include <wx/xml/xml.h>

#include "Logger.h"
#include "PackageFolders.h"
#include "Prerequisites.h"
#include "PrintServerFacts.h"
#include "RegistryAccess.h"
#include "UIConstants.h"
#include "VersionCompare.h"
#include "XmlSafeLoad.h"
#include "platform/Facts.h"
#include "platform/Registry.h"

namespace {

const wxString kManagerName = wxS("Zarnu Software Manager");

// What the rules compare the catalogue with, taken once per parse.
struct MachineFacts {
    bool server = false;
    wxString side;            // "server" or "client"
    wxString osVersion;       // "%d.%d"
    long build = 0;
    wxArrayString packageTypes;
    wxString codebase;
    bool showAll = false;
    wxString dot = wxS(".");  // the separator of version parts
};

MachineFacts ReadMachineFacts(const wxString& codebase, bool showAll)
{
    MachineFacts facts;
    facts.server = IsZarnuServer();
    facts.side = facts.server ? wxS("server") : wxS("client");
    // The Windows version of the machine (the kernel's own version means nothing here).
    const platform::WindowsVersion version = platform::GetWindowsVersion();
    facts.osVersion = wxString::Format("%d.%d", static_cast<int>(version.major), static_cast<int>(version.minor));
    facts.build = static_cast<long>(version.build);
    facts.packageTypes = GetVelkorinPackageTypes();
    facts.codebase = codebase;
    facts.showAll = showAll;
    return facts;
}

// Element names are compared often: by length first, so that most names differ at once.
template <size_t N>
bool Is(const wxString& name, const wchar_t (&literal)[N])
{
    return name.length() == N - 1 && std::wmemcmp(name.wx_str(), literal, N - 1) == 0;
}

// The value of the element's attribute of that name (names match with case, as the
// library's own lookup does), read in place; null when there is none.
template <size_t N>
const wxString* AttributeOf(const wxXmlNode* element, const wchar_t (&name)[N])
{
    for (const wxXmlAttribute* attribute = element->GetAttributes(); attribute; attribute = attribute->GetNext())
        if (Is(attribute->GetName(), name))
            return &attribute->GetValue();
    return nullptr;
}

std::wstring_view View(const wxString& text)
{
    return std::wstring_view(text.wx_str(), text.length());
}

bool IsElement(const wxXmlNode* node)
{
    return node->GetType() == wxXML_ELEMENT_NODE;
}

bool IsProductElement(const wxString& name)
{
    return Is(name, wxS("product")) || Is(name, wxS("_product")) || Is(name, wxS("patch"));
}

bool IsText(const wxXmlNode* node)
{
    return node->GetType() == wxXML_TEXT_NODE || node->GetType() == wxXML_CDATA_SECTION_NODE;
}

// The element's character content: its text and CDATA children, unchanged.
wxString Text(const wxXmlNode* element)
{
    wxString text;
    for (const wxXmlNode* child = element->GetChildren(); child; child = child->GetNext())
        if (IsText(child))
            text += child->GetContent();
    return text;
}

// The same content, read in place when the element holds one text child (as nearly all
// do); otherwise joined into buffer.
const wxString& TextOf(const wxXmlNode* element, wxString& buffer)
{
    const wxXmlNode* child = element->GetChildren();
    if (child && !child->GetNext() && IsText(child))
        return child->GetContent();
    buffer = Text(element);
    return buffer;
}

wxString Trimmed(const wxXmlNode* element)
{
    wxString text = Text(element);
    text.Trim(true).Trim(false);
    return text;
}

// A character the library's Trim never removes, in any locale.
bool IsPlainVisible(wchar_t c)
{
    return c > 0x20 && c < 0x7F;
}

// What Trimmed gives, read in place when the text begins and ends with a plain visible
// character (as nearly all do); otherwise trimmed in buffer.
std::wstring_view TrimmedText(const wxXmlNode* element, wxString& buffer)
{
    const wxString& text = TextOf(element, buffer);
    const std::wstring_view view = View(text);
    if (!view.empty() && IsPlainVisible(view.front()) && IsPlainVisible(view.back()))
        return view;
    if (&text != &buffer)
        buffer = text;
    buffer.Trim(true).Trim(false);
    return View(buffer);
}

void AssignTrimmed(const wxXmlNode* element, wxString& target)
{
    wxString buffer;
    const std::wstring_view text = TrimmedText(element, buffer);
    target.assign(text.data(), text.length());
}

bool TrimmedIs(const wxXmlNode* element, std::wstring_view expected)
{
    wxString buffer;
    return TrimmedText(element, buffer) == expected;
}

// The value of the leading number, as the C library reads it (blanks, a sign, digits);
// 0 when there is none, clamped on overflow.
long LeadingNumber(std::wstring_view text)
{
    size_t i = 0;
    while (i < text.length() && wxIsspace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.length() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long value = 0;
    for (; i < text.length() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = static_cast<int>(text[i] - '0');
        value = value > (LONG_MAX - digit) / 10 ? LONG_MAX : value * 10 + digit;
    }
    return negative ? -value : value;
}

wxArrayString Split(const wxString& text, const wxString& separator)
{
    return wxStringTokenize(text, separator, wxTOKEN_RET_EMPTY_ALL);
}

// --- the rules; each returns false when the product is dropped at once

bool ApplyCodebaseRules(const wxXmlNode* element, const MachineFacts& facts, bool& compatible)
{
    const wxString* flag = AttributeOf(element, L"flag");
    if (!flag || !Is(*flag, L"true"))
        return true;
    for (const wxXmlNode* child = element->GetChildren(); child; child = child->GetNext()) {
        if (!IsElement(child))
            continue;
        const wxString& name = child->GetName();
        if (name == facts.side) {
            wxString buffer;
            const wxString& text = TextOf(child, buffer);
            if (text.empty() || CompareVersionsAsNumbers(facts.codebase, text) >= 0)
                return true;
        } else if (facts.server && Is(name, wxS("zarnu_halvane"))) {
            wxString buffer;
            const wxString& text = TextOf(child, buffer);
            wxString installed;
            if (!text.empty() &&
                checkRegKeyAndValues(wxS("JIV\\Server"), wxS("Zarnu Halvane"), wxS("version"), installed)) {
                if (CompareVersionsAsNumbers(installed, text) >= 0)
                    return true;
                compatible = false;
            }
        } else if (facts.server && Is(name, wxS("zarnu_halvane_ruz6"))) {
            wxString support;
            if (GetRegKeyValue(wxS("JIV\\Server"), wxS("RUZ6ABOVE_SUPPORT"), support))
                compatible = support.IsSameAs(wxS("YES"), false);
        }
    }
    return false;
}

bool ApplyOsRules(const wxXmlNode* element, const MachineFacts& facts, bool& compatible)
{
    const wxString* type = AttributeOf(element, L"type");
    if (!type || View(*type).find(L"win") == std::wstring_view::npos)
        return false;
    for (const wxXmlNode* child = element->GetChildren(); child; child = child->GetNext()) {
        if (!IsElement(child))
            continue;
        const wxString& name = child->GetName();
        if (Is(name, wxS("os_version"))) {
            wxString buffer;
            const wxString& text = TextOf(child, buffer);
            if (text.empty())
                continue;
            // "<version>[:<least build>]", read in place.
            const std::wstring_view whole(text.wx_str(), text.length());
            const size_t colon = whole.find(L':');
            const std::wstring_view machine(facts.osVersion.wx_str(), facts.osVersion.length());
            const int order = CompareVersions(machine, whole.substr(0, colon), facts.dot);
            if (order == -1)
                return false;
            if (order == 0 && colon != std::wstring_view::npos) {
                const std::wstring_view build = whole.substr(colon + 1);
                if (!build.empty() && facts.build < LeadingNumber(build))
                    return false;
            }
        } else if (Is(name, wxS("os_exception"))) {
            for (const wxXmlNode* excluded = child->GetChildren(); excluded && compatible; excluded = excluded->GetNext()) {
                if (!IsElement(excluded) || !Is(excluded->GetName(), L"excluded_versions"))
                    continue;
                // Any piece equal to the machine's version excludes it. An empty piece never
                // is, so the pieces are taken in place and empty ones passed over.
                wxString buffer;
                const wxString& list = TextOf(excluded, buffer);
                const std::wstring_view pieces(list.wx_str(), list.length());
                const std::wstring_view machine(facts.osVersion.wx_str(), facts.osVersion.length());
                for (size_t start = 0; start <= pieces.length() && compatible;) {
                    size_t end = pieces.find(L',', start);
                    if (end == std::wstring_view::npos)
                        end = pieces.length();
                    const std::wstring_view piece = pieces.substr(start, end - start);
                    if (!piece.empty() && CompareVersions(machine, piece, facts.dot) == 0)
                        compatible = false;
                    start = end + 1;
                }
            }
        } else if (Is(name, wxS("processor_type"))) {
            wxString buffer;
            if (!IsProcessorTypeSupported(TextOf(child, buffer)))
                return false;
        }
    }
    return compatible;
}

bool ApplyPrerequisites(const wxXmlNode* element, bool compatible)
{
    for (const wxXmlNode* version = element->GetChildren(); version; version = version->GetNext()) {
        if (!IsElement(version) || !Is(version->GetName(), L"version"))
            continue;
        const wxString* type = AttributeOf(version, L"type");
        if (!type)
            continue;
        wxString path, key, required, flag, shortName, cleanInstall;
        for (const wxXmlNode* child = version->GetChildren(); child; child = child->GetNext()) {
            if (!IsElement(child))
                continue;
            const wxString& name = child->GetName();
            if (Is(name, wxS("version_path")))
                AssignTrimmed(child, path);
            else if (Is(name, wxS("version_key")))
                AssignTrimmed(child, key);
            else if (Is(name, wxS("required_version")))
                AssignTrimmed(child, required);
            else if (Is(name, wxS("version_compare_flag")))
                AssignTrimmed(child, flag);
            else if (Is(name, wxS("app_short_name")))
                AssignTrimmed(child, shortName);
            else if (Is(name, wxS("clean_install")))
                AssignTrimmed(child, cleanInstall);
        }
        if (!CheckPrerequisite(*type, path, key, required, flag, shortName, cleanInstall))
            return false;
    }
    return compatible;
}

bool ApplyInstalledVersion(const wxXmlNode* element, ProductMasterNode& node, wxString& installedVersion)
{
    const wxString* type = AttributeOf(element, L"type");
    if (!type)
        return true;
    wxString path, key, lowest, latest, pathKey, shortName;
    bool hasPath = false;
    bool showIfInstalled = true;
    for (const wxXmlNode* child = element->GetChildren(); child; child = child->GetNext()) {
        if (!IsElement(child))
            continue;
        const wxString& name = child->GetName();
        if (Is(name, wxS("version_path"))) {
            AssignTrimmed(child, path);
            hasPath = true;
        } else if (Is(name, wxS("version_key"))) {
            AssignTrimmed(child, key);
        } else if (Is(name, wxS("prerequisite_version"))) {
            AssignTrimmed(child, lowest);
        } else if (Is(name, wxS("latest_version"))) {
            AssignTrimmed(child, latest);
        } else if (Is(name, wxS("path_key"))) {
            AssignTrimmed(child, pathKey);
        } else if (Is(name, wxS("show_if_installed"))) {
            if (TrimmedIs(child, L"false"))
                showIfInstalled = false;
        } else if (Is(name, wxS("app_short_name"))) {
            AssignTrimmed(child, shortName);
        }
    }
    wxString found;
    const bool inRange =
        IsPrerequisiteVersionInRange(*type, path, key, pathKey, lowest, latest, showIfInstalled, found, shortName);
    // The last path read is the product's (a dropped product's node is thrown away).
    if (hasPath)
        node.m_versionPath.swap(path);
    if (!inRange)
        return false;
    installedVersion.swap(found);
    return true;
}

bool ApplyPackageTypes(const wxXmlNode* element, const MachineFacts& facts, bool& compatible)
{
    wxString buffer;
    const std::wstring_view trimmed = TrimmedText(element, buffer);
    if (facts.packageTypes.empty()) {
        if (trimmed.find(L"classic") == std::wstring_view::npos)
            compatible = false;
        return true;
    }
    if (trimmed.empty())
        return true;
    const wxString text(trimmed.data(), trimmed.length());
    for (wxString piece : Split(text, wxS(":"))) {
        piece.Trim(true).Trim(false);
        if (facts.packageTypes.Index(piece, true) != wxNOT_FOUND)
            return true;
    }
    return false;
}

// The address of the icon ends in the name of the local icon file: only a plain file
// name is kept.
wxString UsableIconPath(const wxString& address, const wxString& id)
{
    const std::wstring_view whole = View(address);
    const size_t slash = whole.rfind(L'/');
    if (whole.empty() || IsSafePathComponent(slash == std::wstring_view::npos ? whole : whole.substr(slash + 1)))
        return address;
    VYX_LOG(Info) << "Icon of " << id << " ignored: its file name is not usable: " << address;
    return wxString();
}

// Whether the type attribute names an extension, in any case. Texts of another length
// never do, so most are passed over before the library's comparison.
bool IsExtensionType(const wxString* type)
{
    return type && type->length() == 9 && type->IsSameAs(wxS("Extension"), false);
}

// Reads one product, _product or patch element into a new node; false when it is
// skipped or dropped (the node is then to be thrown away).
bool ReadProduct(const wxXmlNode* element, const MachineFacts& facts, ProductMasterNode& node)
{
    const wxString* id = AttributeOf(element, L"id");
    if (!id || !AttributeOf(element, L"name")) {
        VYX_LOG(Info) << "Skipping <" << element->GetName() << "> without id or name (id \"" << (id ? *id : wxString())
                      << "\", name \"" << element->GetAttribute(wxS("name")) << "\")";
        return false;
    }
    node.m_id = *id;
    node.m_isPatch = Is(element->GetName(), L"patch");
    node.m_extension = IsExtensionType(AttributeOf(element, L"type")) ? 1 : 0;

    bool compatible = true;
    wxString installedVersion;
    for (const wxXmlNode* child = element->GetChildren(); child; child = child->GetNext()) {
        if (!IsElement(child))
            continue;
        const wxString& name = child->GetName();
        if (Is(name, wxS("vyx_min_version"))) {
            wxString buffer;
            const wxString& text = TextOf(child, buffer);
            if (!text.empty() && CompareVersions(kProductVersion, text, facts.dot) == -1)
                return false;
        } else if (Is(name, wxS("vyx_max_version"))) {
            wxString buffer;
            const wxString& text = TextOf(child, buffer);
            if (!text.empty() && CompareVersions(kProductVersion, text, facts.dot) == 1)
                return false;
        } else if (Is(name, wxS("system_type"))) {
            wxString buffer;
            if (!TextOf(child, buffer).Contains(facts.side))
                return false;
        } else if (Is(name, wxS("zarnu_codebase"))) {
            if (!ApplyCodebaseRules(child, facts, compatible))
                return false;
        } else if (Is(name, wxS("uiVisible"))) {
            wxString buffer;
            if (Is(TextOf(child, buffer), L"false"))
                node.m_uiVisible = false;
        } else if (Is(name, wxS("icon_path"))) {
            wxString buffer;
            node.m_iconPath = UsableIconPath(TextOf(child, buffer), node.m_id);
        } else if (Is(name, wxS("dependentProduct"))) {
            node.m_dependentProduct = Text(child);
        } else if (Is(name, wxS("notify"))) {
            wxString buffer;
            if (Is(TextOf(child, buffer), L"1") && !facts.showAll)
                return false;
        } else if (Is(name, wxS("os"))) {
            if (!ApplyOsRules(child, facts, compatible))
                return false;
        } else if (Is(name, wxS("prerequisites"))) {
            if (!ApplyPrerequisites(child, compatible))
                return false;
        } else if (Is(name, wxS("installed_version"))) {
            if (!ApplyInstalledVersion(child, node, installedVersion))
                return false;
        } else if (Is(name, wxS("parent_product"))) {
            AssignTrimmed(child, node.m_parentProduct);
        } else if (Is(name, wxS("differential_patch"))) {
            wxString buffer;
            const std::wstring_view text = TrimmedText(child, buffer);
            node.m_differentialPatch =
                text.length() == 4 && wxString(text.data(), text.length()).IsSameAs(wxS("true"), false);
        } else if (Is(name, wxS("package_type"))) {
            if (!ApplyPackageTypes(child, facts, compatible))
                return false;
        }
    }
    if (!compatible)
        return false;
    node.m_installedVersion.swap(installedVersion);
    return true;
}

}  // namespace

namespace {

// The nodes of a catalogue that was loaded with the given status (the log lines of a
// failed load included).
std::vector<ProductMasterNode> ReadCatalogue(XmlLoadStatus status, const wxXmlDocument& document,
                                             const MachineFacts& facts, bool& merrowan, bool& loaded)
{
    if (status == XmlLoadStatus::Malformed || status == XmlLoadStatus::Unreadable || status == XmlLoadStatus::Missing) {
        VYX_LOG(Info) << "Error parsing xml:: Error during Load()!";
        return {};
    }
    if (status != XmlLoadStatus::Loaded) {
        VYX_LOG(Info) << "Error parsing xml:: catalogue refused: " << XmlLoadStatusText(status);
        return {};
    }
    const wxXmlNode* root = document.GetRoot();
    if (root->GetName() != wxS("products")) {
        VYX_LOG(Info) << "Error parsing xml:: <products> tag not found!";
        return {};
    }

    loaded = true;
    std::vector<ProductMasterNode> nodes;
    size_t products = 0;
    for (const wxXmlNode* child = root->GetChildren(); child; child = child->GetNext())
        if (IsElement(child) && IsProductElement(child->GetName()))
            ++products;
    nodes.reserve(std::min<size_t>(products, 65536));
    for (const wxXmlNode* child = root->GetChildren(); child; child = child->GetNext()) {
        if (!IsElement(child))
            continue;
        const wxString& name = child->GetName();
        if (Is(name, wxS("config"))) {
            for (const wxXmlNode* setting = child->GetChildren(); setting; setting = setting->GetNext())
                if (IsElement(setting) && Is(setting->GetName(), L"merrowan"))
                    merrowan = TrimmedIs(setting, L"1");
        } else if (IsProductElement(name)) {
            // Read in place: a node is several texts, and texts are copied when moved.
            nodes.emplace_back();
            if (!ReadProduct(child, facts, nodes.back()))
                nodes.pop_back();
        }
    }
    return nodes;
}

// The manager's own entry of a loaded catalogue.
bool ReadSelfUpdateEntry(XmlLoadStatus status, const wxXmlDocument& document, StringMap& values)
{
    if (status != XmlLoadStatus::Loaded)
        return false;
    const wxXmlNode* root = document.GetRoot();
    if (root->GetName() != wxS("products"))
        return false;
    for (const wxXmlNode* product = root->GetChildren(); product; product = product->GetNext()) {
        if (!IsElement(product) || product->GetName() != wxS("product"))
            continue;
        wxString name;
        if (!product->GetAttribute(wxS("name"), &name) || name != kManagerName)
            continue;
        for (const wxXmlNode* os = product->GetChildren(); os; os = os->GetNext()) {
            wxString type;
            if (!IsElement(os) || os->GetName() != wxS("os") || !os->GetAttribute(wxS("type"), &type) || type != wxS("win"))
                continue;
            for (const wxXmlNode* child = os->GetChildren(); child; child = child->GetNext()) {
                if (!IsElement(child))
                    continue;
                if (child->GetName() != wxS("os_exception")) {
                    values[child->GetName()] = Trimmed(child);
                    continue;
                }
                for (const wxXmlNode* entry = child->GetChildren(); entry; entry = entry->GetNext())
                    if (IsElement(entry))
                        values[entry->GetName()] = Trimmed(entry);
            }
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<ProductMasterNode> ParseProductMasterAndGetPIDs(const wxString& catalogueFile, const wxString& codebase,
                                                            bool showAll, bool& merrowan, bool& loaded)
{
    loaded = false;
    // Every product's rules read the registry as of the start of the parse: the hive files
    // are looked at once, not once per key.
    const platform::RegistryReadScope registryAsOfNow;
    const MachineFacts facts = ReadMachineFacts(codebase, showAll);
    wxLogNull quiet;

    if (!wxFileName::FileExists(catalogueFile)) {
        VYX_LOG(Info) << "Error parsing xml:: ProductMaster.xml not found!";
        return {};
    }
    wxXmlDocument document;
    const XmlLoadStatus status = LoadXmlFileSafely(catalogueFile, document);
    return ReadCatalogue(status, document, facts, merrowan, loaded);
}

std::vector<ProductMasterNode> ParseProductMasterText(const std::string& bytes, const wxString& codebase, bool showAll,
                                                      bool& merrowan, bool& loaded)
{
    loaded = false;
    // Every product's rules read the registry as of the start of the parse: the hive files
    // are looked at once, not once per key.
    const platform::RegistryReadScope registryAsOfNow;
    const MachineFacts facts = ReadMachineFacts(codebase, showAll);
    wxLogNull quiet;
    wxXmlDocument document;
    const XmlLoadStatus status = LoadXmlBytesSafely(bytes, document);
    return ReadCatalogue(status, document, facts, merrowan, loaded);
}

bool ParseProductMasterForSelfUpdate(const wxString& catalogueFile, StringMap& values)
{
    wxLogNull quiet;
    wxXmlDocument document;
    return ReadSelfUpdateEntry(LoadXmlFileSafely(catalogueFile, document), document, values);
}

bool ParseProductMasterTextForSelfUpdate(const std::string& bytes, StringMap& values)
{
    wxLogNull quiet;
    wxXmlDocument document;
    return ReadSelfUpdateEntry(LoadXmlBytesSafely(bytes, document), document, values);
}
