#include "WEJXmlFileParser.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwctype>
#include <string>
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
    // The versions every product is compared with, read once.
    VersionComparer ownVersion{kProductVersion};
    VersionComparer machineVersion{wxString()};
};

MachineFacts ReadMachineFacts(const wxString& codebase, bool showAll)
{
    MachineFacts facts;
    facts.server = IsZarnuServer();
    facts.side = facts.server ? wxS("server") : wxS("client");
    // The Windows version of the machine (the kernel's own version means nothing here).
    const platform::WindowsVersion version = platform::GetWindowsVersion();
    // "%d.%d", without the library's formatter (a fifth of a million instructions a call).
    facts.osVersion = wxString(std::to_wstring(static_cast<int>(version.major)) + L'.' +
                               std::to_wstring(static_cast<int>(version.minor)));
    facts.machineVersion = VersionComparer(facts.osVersion);
    facts.build = static_cast<long>(version.build);
    facts.packageTypes = GetVelkorinPackageTypes();
    facts.codebase = codebase;
    facts.showAll = showAll;
    return facts;
}

// Element names are compared often: by length first, so that most names differ at once,
// then as bytes of a size known here (short names are compared in line).
template <size_t N>
bool Is(const wxString& name, const wchar_t (&literal)[N])
{
    return name.length() == N - 1 && std::memcmp(name.wx_str(), literal, (N - 1) * sizeof(wchar_t)) == 0;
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
const wxString& TrimmedString(const wxXmlNode* element, wxString& buffer)
{
    const wxString& text = TextOf(element, buffer);
    const std::wstring_view view = View(text);
    if (!view.empty() && IsPlainVisible(view.front()) && IsPlainVisible(view.back()))
        return text;
    if (&text != &buffer)
        buffer = text;
    buffer.Trim(true).Trim(false);
    return buffer;
}

std::wstring_view TrimmedText(const wxXmlNode* element, wxString& buffer)
{
    return View(TrimmedString(element, buffer));
}

// The catalogue's document is the parser's own and is freed as it is read (ReadCatalogue),
// so a text that a node keeps is moved out of it instead of copied. The library hands its
// texts out as const references only; the nodes and attributes themselves are not const.
// text is a text of the document or a buffer of the caller.
void MoveOut(const wxString& text, wxString& target)
{
    target.swap(const_cast<wxString&>(text));
}

void MoveText(const wxXmlNode* element, wxString& target)
{
    wxString buffer;
    MoveOut(TextOf(element, buffer), target);
}

void MoveTrimmed(const wxXmlNode* element, wxString& target)
{
    wxString buffer;
    MoveOut(TrimmedString(element, buffer), target);
}

// A trimmed child text that is only passed on: read in place when it needs no trimming,
// else trimmed in its buffer; empty until read (the last one read counts).
class TrimmedField {
public:
    TrimmedField() = default;
    TrimmedField(const TrimmedField&) = delete;
    TrimmedField& operator=(const TrimmedField&) = delete;

    void Read(const wxXmlNode* element) { m_text = &TrimmedString(element, m_buffer); }
    const wxString& Text() const { return *m_text; }
    void MoveTo(wxString& target) { MoveOut(*m_text, target); }

private:
    wxString m_buffer;
    const wxString* m_text = &m_buffer;
};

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
            const int order = facts.machineVersion.Compare(whole.substr(0, colon));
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
                for (size_t start = 0; start <= pieces.length() && compatible;) {
                    size_t end = pieces.find(L',', start);
                    if (end == std::wstring_view::npos)
                        end = pieces.length();
                    const std::wstring_view piece = pieces.substr(start, end - start);
                    if (!piece.empty() && facts.machineVersion.Compare(piece) == 0)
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
        TrimmedField path, key, required, flag, shortName, cleanInstall;
        for (const wxXmlNode* child = version->GetChildren(); child; child = child->GetNext()) {
            if (!IsElement(child))
                continue;
            const wxString& name = child->GetName();
            if (Is(name, wxS("version_path")))
                path.Read(child);
            else if (Is(name, wxS("version_key")))
                key.Read(child);
            else if (Is(name, wxS("required_version")))
                required.Read(child);
            else if (Is(name, wxS("version_compare_flag")))
                flag.Read(child);
            else if (Is(name, wxS("app_short_name")))
                shortName.Read(child);
            else if (Is(name, wxS("clean_install")))
                cleanInstall.Read(child);
        }
        if (!CheckPrerequisite(*type, path.Text(), key.Text(), required.Text(), flag.Text(), shortName.Text(),
                               cleanInstall.Text()))
            return false;
    }
    return compatible;
}

bool ApplyInstalledVersion(const wxXmlNode* element, ProductMasterNode& node, wxString& installedVersion)
{
    const wxString* type = AttributeOf(element, L"type");
    if (!type)
        return true;
    TrimmedField path, key, lowest, latest, pathKey, shortName;
    bool hasPath = false;
    bool showIfInstalled = true;
    for (const wxXmlNode* child = element->GetChildren(); child; child = child->GetNext()) {
        if (!IsElement(child))
            continue;
        const wxString& name = child->GetName();
        if (Is(name, wxS("version_path"))) {
            path.Read(child);
            hasPath = true;
        } else if (Is(name, wxS("version_key"))) {
            key.Read(child);
        } else if (Is(name, wxS("prerequisite_version"))) {
            lowest.Read(child);
        } else if (Is(name, wxS("latest_version"))) {
            latest.Read(child);
        } else if (Is(name, wxS("path_key"))) {
            pathKey.Read(child);
        } else if (Is(name, wxS("show_if_installed"))) {
            if (TrimmedIs(child, L"false"))
                showIfInstalled = false;
        } else if (Is(name, wxS("app_short_name"))) {
            shortName.Read(child);
        }
    }
    wxString found;
    const bool inRange = IsPrerequisiteVersionInRange(*type, path.Text(), key.Text(), pathKey.Text(), lowest.Text(),
                                                      latest.Text(), showIfInstalled, found, shortName.Text());
    // The last path read is the product's (a dropped product's node is thrown away).
    if (hasPath)
        path.MoveTo(node.m_versionPath);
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
void ReadIconPath(const wxXmlNode* element, ProductMasterNode& node)
{
    wxString buffer;
    const wxString& address = TextOf(element, buffer);
    const std::wstring_view whole = View(address);
    const size_t slash = whole.rfind(L'/');
    if (whole.empty() || IsSafePathComponent(slash == std::wstring_view::npos ? whole : whole.substr(slash + 1))) {
        MoveOut(address, node.m_iconPath);
        return;
    }
    VYX_LOG(Info) << "Icon of " << node.m_id << " ignored: its file name is not usable: " << address;
    node.m_iconPath.clear();
}

// Whether text is the word in any letter case, as the library's comparison without case
// decides it (character by character through towlower), without building strings.
bool IsWordInAnyCase(std::wstring_view text, std::wstring_view word)
{
    if (text.length() != word.length())
        return false;
    for (size_t i = 0; i < text.length(); ++i)
        if (text[i] != word[i] && std::towlower(text[i]) != std::towlower(word[i]))
            return false;
    return true;
}

// The children of a product element that carry a rule, told apart by the length of their
// name first: each child's name is compared once or twice, not with every rule in turn.
enum class ProductChild {
    Other, MinVersion, MaxVersion, SystemType, Codebase, UiVisible, IconPath, DependentProduct, Notify, Os,
    Prerequisites, InstalledVersion, ParentProduct, DifferentialPatch, PackageType
};

ProductChild KindOf(const wxString& name)
{
    switch (name.length()) {
    case 2: return Is(name, L"os") ? ProductChild::Os : ProductChild::Other;
    case 6: return Is(name, L"notify") ? ProductChild::Notify : ProductChild::Other;
    case 9:
        return Is(name, L"icon_path") ? ProductChild::IconPath
               : Is(name, L"uiVisible") ? ProductChild::UiVisible
                                        : ProductChild::Other;
    case 11: return Is(name, L"system_type") ? ProductChild::SystemType : ProductChild::Other;
    case 12: return Is(name, L"package_type") ? ProductChild::PackageType : ProductChild::Other;
    case 13: return Is(name, L"prerequisites") ? ProductChild::Prerequisites : ProductChild::Other;
    case 14:
        return Is(name, L"parent_product") ? ProductChild::ParentProduct
               : Is(name, L"zarnu_codebase") ? ProductChild::Codebase
                                             : ProductChild::Other;
    case 15:
        return Is(name, L"vyx_min_version") ? ProductChild::MinVersion
               : Is(name, L"vyx_max_version") ? ProductChild::MaxVersion
                                              : ProductChild::Other;
    case 16: return Is(name, L"dependentProduct") ? ProductChild::DependentProduct : ProductChild::Other;
    case 17: return Is(name, L"installed_version") ? ProductChild::InstalledVersion : ProductChild::Other;
    case 18: return Is(name, L"differential_patch") ? ProductChild::DifferentialPatch : ProductChild::Other;
    default: return ProductChild::Other;
    }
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
    MoveOut(*id, node.m_id);
    node.m_isPatch = Is(element->GetName(), L"patch");
    const wxString* type = AttributeOf(element, L"type");
    node.m_extension = type && IsWordInAnyCase(View(*type), L"Extension") ? 1 : 0;

    bool compatible = true;
    wxString installedVersion;
    for (const wxXmlNode* child = element->GetChildren(); child; child = child->GetNext()) {
        if (!IsElement(child))
            continue;
        wxString buffer;
        switch (KindOf(child->GetName())) {
        case ProductChild::MinVersion: {
            const wxString& text = TextOf(child, buffer);
            if (!text.empty() && facts.ownVersion.Compare(text) == -1)
                return false;
            break;
        }
        case ProductChild::MaxVersion: {
            const wxString& text = TextOf(child, buffer);
            if (!text.empty() && facts.ownVersion.Compare(text) == 1)
                return false;
            break;
        }
        case ProductChild::SystemType:
            if (!TextOf(child, buffer).Contains(facts.side))
                return false;
            break;
        case ProductChild::Codebase:
            if (!ApplyCodebaseRules(child, facts, compatible))
                return false;
            break;
        case ProductChild::UiVisible:
            if (Is(TextOf(child, buffer), L"false"))
                node.m_uiVisible = false;
            break;
        case ProductChild::IconPath:
            ReadIconPath(child, node);
            break;
        case ProductChild::DependentProduct:
            MoveText(child, node.m_dependentProduct);
            break;
        case ProductChild::Notify:
            if (Is(TextOf(child, buffer), L"1") && !facts.showAll)
                return false;
            break;
        case ProductChild::Os:
            if (!ApplyOsRules(child, facts, compatible))
                return false;
            break;
        case ProductChild::Prerequisites:
            if (!ApplyPrerequisites(child, compatible))
                return false;
            break;
        case ProductChild::InstalledVersion:
            if (!ApplyInstalledVersion(child, node, installedVersion))
                return false;
            break;
        case ProductChild::ParentProduct:
            MoveTrimmed(child, node.m_parentProduct);
            break;
        case ProductChild::DifferentialPatch:
            node.m_differentialPatch = IsWordInAnyCase(TrimmedText(child, buffer), L"true");
            break;
        case ProductChild::PackageType:
            if (!ApplyPackageTypes(child, facts, compatible))
                return false;
            break;
        case ProductChild::Other:
            break;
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
// failed load included). The document is taken apart as it is read: each child of the
// root is freed once it has been read, while its memory is still at hand, and the texts a
// node keeps are moved out of it (MoveOut).
std::vector<ProductMasterNode> ReadCatalogue(XmlLoadStatus status, wxXmlDocument& document,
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
    wxXmlNode* root = document.GetRoot();
    if (root->GetName() != wxS("products")) {
        VYX_LOG(Info) << "Error parsing xml:: <products> tag not found!";
        return {};
    }

    loaded = true;
    std::vector<ProductMasterNode> nodes;
    // Room for a node per child of the root (nearly all are products): counting them reads
    // only the links between the children, not their names.
    size_t children = 0;
    for (const wxXmlNode* child = root->GetChildren(); child; child = child->GetNext())
        ++children;
    nodes.reserve(std::min<size_t>(children, 65536));
    while (wxXmlNode* child = root->GetChildren()) {
        if (IsElement(child)) {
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
        root->RemoveChild(child);  // the first child: no search
        delete child;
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
