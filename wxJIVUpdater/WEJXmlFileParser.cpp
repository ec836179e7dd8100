#include "WEJXmlFileParser.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <wx/arrstr.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include "Logger.h"
#include "PackageFolders.h"
#include "Prerequisites.h"
#include "PrintServerFacts.h"
#include "RegistryAccess.h"
#include "UIConstants.h"
#include "VersionCompare.h"
#include "XmlStream.h"
#include "platform/AsciiText.h"
#include "platform/Facts.h"
#include "platform/Registry.h"

// The catalogue is read as a stream (XmlStream.h): each product element is judged while
// it is read, child by child in document order, and only the nodes that pass are kept.
// Nothing is used before the whole file has been read: a file that turns out broken or
// refused gives no product, no flag and none of the log lines of its products.

namespace {

const char kManagerName[] = "Zarnu Software Manager";

// What the rules compare the catalogue with, taken once per parse.
struct MachineFacts {
    bool server = false;
    wxString side;         // "server" or "client"
    std::string sideName;  // the same, as element names come
    wxString osVersion;    // "%d.%d"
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
    facts.sideName = facts.server ? "server" : "client";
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

bool Is(const char* name, const char* literal)
{
    return std::strcmp(name, literal) == 0;
}

template <size_t N>
bool Is(const std::string& text, const char (&literal)[N])
{
    return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}

// An element's name with its length, measured once: each comparison with a literal is
// then a length check and a comparison of a known size, which the compiler does in place.
struct ElementName {
    const char* text;
    size_t length;
};

template <size_t N>
bool Is(ElementName name, const char (&literal)[N])
{
    return name.length == N - 1 && std::memcmp(name.text, literal, N - 1) == 0;
}

// UTF-8 (as expat hands it out) as the program's text: plain ASCII is widened in place.
wxString FromUtf8(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return wxString::FromUTF8Unchecked(text, length);
    return wxString::FromAscii(text, length);
}

wxString FromUtf8(const std::string& text)
{
    return FromUtf8(text.data(), text.size());
}

wxString FromUtf8(const char* text)
{
    return text ? FromUtf8(text, std::strlen(text)) : wxString();
}

std::wstring_view View(const wxString& text)
{
    return std::wstring_view(text.wx_str(), text.length());
}

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text without white space at either end, as the library's Trim removes it: of the
// white space it knows, only these four characters can occur in XML text.
std::string_view TrimmedView(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsXmlSpace(text[begin]))
        ++begin;
    while (end > begin && IsXmlSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

wxString Trimmed(const std::string& text)
{
    const std::string_view trimmed = TrimmedView(text);
    return FromUtf8(trimmed.data(), trimmed.size());
}

// Texts in the program's own form without an allocation for each: the buffers keep their
// room from one text to the next.
class WideTexts {
public:
    // Valid until the next call.
    std::wstring_view Wide(std::string_view utf8)
    {
        if (!platform::IsAscii(utf8)) {
            const wxString text = wxString::FromUTF8Unchecked(utf8.data(), utf8.size());
            wchar_t* out = Room(text.length());
            std::wmemcpy(out, text.wx_str(), text.length());
            return std::wstring_view(out, text.length());
        }
        // Plain ASCII (almost every text of a catalogue): each byte is its character.
        wchar_t* out = Room(utf8.size());
        platform::WidenAscii(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), out);
        return std::wstring_view(out, utf8.size());
    }
    // Valid until the next call.
    const wxString& Scratch(std::string_view utf8)
    {
        Assign(m_scratch, utf8);
        return m_scratch;
    }
    void Assign(wxString& target, std::string_view utf8)
    {
        const std::wstring_view wide = Wide(utf8);
        target.assign(wide.data(), wide.size());
    }

private:
    // Room for length characters, not filled: each is written before it is read.
    wchar_t* Room(size_t length)
    {
        if (length > m_room || !m_wide) {
            m_room = std::max<size_t>({length, 2 * m_room, 64});
            m_wide.reset(new wchar_t[m_room]);
        }
        return m_wide.get();
    }

    std::unique_ptr<wchar_t[]> m_wide;
    size_t m_room = 0;
    wxString m_scratch;
};

// A text a rule reads from an element that each product may carry (a type, a value name,
// a comparison), kept in the program's form while the catalogue repeats it: most products
// give the same ones, and only a new text is converted.
class KeptText {
public:
    // The element was not given (yet): the text reads as empty.
    void Reset() { m_present = false; }
    void Set(WideTexts& wide, std::string_view utf8)
    {
        m_present = true;
        if (m_converted && utf8 == m_utf8)
            return;
        m_utf8.assign(utf8.data(), utf8.size());
        wide.Assign(m_text, utf8);
        m_converted = true;
    }
    const wxString& Get(const wxString& empty) const { return m_present ? m_text : empty; }
    // Hands the text over; the next one is converted afresh.
    void MoveTo(wxString& target)
    {
        target.swap(m_text);
        m_text.clear();
        m_converted = false;
    }

private:
    bool m_present = false;
    bool m_converted = false;  // m_text holds m_utf8 converted
    std::string m_utf8;
    wxString m_text;
};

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
    Other,
    MinVersion,
    MaxVersion,
    SystemType,
    Codebase,
    UiVisible,
    IconPath,
    IconSha256,
    DependentProduct,
    Notify,
    Os,
    Prerequisites,
    InstalledVersion,
    ParentProduct,
    DifferentialPatch,
    PackageType
};

ProductChild KindOf(ElementName name)
{
    switch (name.length) {
    case 2: return Is(name, "os") ? ProductChild::Os : ProductChild::Other;
    case 6: return Is(name, "notify") ? ProductChild::Notify : ProductChild::Other;
    case 9:
        return Is(name, "icon_path")   ? ProductChild::IconPath
               : Is(name, "uiVisible") ? ProductChild::UiVisible
                                       : ProductChild::Other;
    case 11:
        return Is(name, "system_type")   ? ProductChild::SystemType
               : Is(name, "icon_sha256") ? ProductChild::IconSha256
                                         : ProductChild::Other;
    case 12: return Is(name, "package_type") ? ProductChild::PackageType : ProductChild::Other;
    case 13: return Is(name, "prerequisites") ? ProductChild::Prerequisites : ProductChild::Other;
    case 14:
        return Is(name, "parent_product")   ? ProductChild::ParentProduct
               : Is(name, "zarnu_codebase") ? ProductChild::Codebase
                                            : ProductChild::Other;
    case 15:
        return Is(name, "vyx_min_version")   ? ProductChild::MinVersion
               : Is(name, "vyx_max_version") ? ProductChild::MaxVersion
                                             : ProductChild::Other;
    case 16: return Is(name, "dependentProduct") ? ProductChild::DependentProduct : ProductChild::Other;
    case 17: return Is(name, "installed_version") ? ProductChild::InstalledVersion : ProductChild::Other;
    case 18: return Is(name, "differential_patch") ? ProductChild::DifferentialPatch : ProductChild::Other;
    default: return ProductChild::Other;
    }
}

// The fields of a prerequisite's version element and of an installed_version element,
// each the trimmed text of the last child of that name.
enum Field {
    VersionPath,
    VersionKey,
    RequiredVersion,
    CompareFlag,
    AppShortName,
    CleanInstall,
    LowestVersion,
    LatestVersion,
    PathKey,
    ShowIfInstalled,
    FieldCount
};

int PrerequisiteField(ElementName name)
{
    if (Is(name, "version_path"))
        return VersionPath;
    if (Is(name, "version_key"))
        return VersionKey;
    if (Is(name, "required_version"))
        return RequiredVersion;
    if (Is(name, "version_compare_flag"))
        return CompareFlag;
    if (Is(name, "app_short_name"))
        return AppShortName;
    if (Is(name, "clean_install"))
        return CleanInstall;
    return -1;
}

int InstalledVersionField(ElementName name)
{
    if (Is(name, "version_path"))
        return VersionPath;
    if (Is(name, "version_key"))
        return VersionKey;
    if (Is(name, "prerequisite_version"))
        return LowestVersion;
    if (Is(name, "latest_version"))
        return LatestVersion;
    if (Is(name, "path_key"))
        return PathKey;
    if (Is(name, "show_if_installed"))
        return ShowIfInstalled;
    if (Is(name, "app_short_name"))
        return AppShortName;
    return -1;
}

// What an open element is to the reader. Elements that no rule reads are not given a
// frame: their whole subtree is passed over (CatalogueReader::m_skipped).
enum class Frame : unsigned char {
    Root,                 // <products>
    Config,               // <config>
    Merrowan,             // config/merrowan: text
    Product,              // product, _product, patch
    ProductText,          // a child of the product whose text a rule reads
    Codebase,             // zarnu_codebase with flag "true"
    CodebaseText,         // its client/server/zarnu_halvane/zarnu_halvane_ruz6
    Os,                   // os
    OsText,               // os_version, processor_type
    OsException,          // os/os_exception
    ExcludedVersions,     // os/os_exception/excluded_versions: text
    Prerequisites,        // prerequisites
    PrerequisiteVersion,  // prerequisites/version with a type
    FieldText,            // a field of a prerequisite or of installed_version: text
    InstalledVersion,     // installed_version with a type
};

// Whether the text of an element of that frame is read.
constexpr bool FrameReadsText(Frame frame)
{
    switch (frame) {
    case Frame::Merrowan:
    case Frame::ProductText:
    case Frame::CodebaseText:
    case Frame::OsText:
    case Frame::ExcludedVersions:
    case Frame::FieldText: return true;
    default: return false;
    }
}

class CatalogueReader final : public XmlStreamHandler {
public:
    explicit CatalogueReader(const MachineFacts& facts) : m_facts(facts) {}

    void StartElement(const char* name, const char** attributes) override;
    // The reading hands on text only while WantsText() is true.
    void Text(const char* text, size_t length) override { m_text.append(text, length); }
    void EndElement() override;
    bool WantsText() const override { return !m_skipped && !m_frames.empty() && FrameReadsText(m_frames.back()); }

    bool RootIsProducts() const { return m_rootIsProducts; }
    int Merrowan() const { return m_merrowan; }  // -1: no merrowan element
    // The nodes, moved into a list of their exact size (the reading keeps them in blocks,
    // so that a growing list never moves them all again).
    std::vector<ProductMasterNode> TakeNodes()
    {
        size_t count = 0;
        for (const std::vector<ProductMasterNode>& block : m_nodes)
            count += block.size();
        std::vector<ProductMasterNode> nodes;
        nodes.reserve(count);
        for (std::vector<ProductMasterNode>& block : m_nodes)
            for (ProductMasterNode& node : block)
                nodes.push_back(std::move(node));
        m_nodes.clear();
        return nodes;
    }
    const std::vector<wxString>& Notes() const { return m_notes; }

private:
    void Push(Frame frame) { m_frames.push_back(frame); }
    void Skip() { m_skipped = 1; }
    void StartText(Frame frame)
    {
        m_text.clear();
        Push(frame);
    }
    // The text of a version field (its number as the one character of m_textName), or a
    // skip for an element that is no field (a negative number).
    void StartFieldOrSkip(int field)
    {
        if (field < 0) {
            Skip();
            return;
        }
        m_textName.assign(1, static_cast<char>(field));
        StartText(Frame::FieldText);
    }
    void Drop() { m_dropped = true; }

    void StartProduct(ElementName name, const char** attributes);
    void StartProductChild(ElementName name, const char** attributes);
    void EndProductText();
    void EndCodebaseText();
    void EndOsText();
    void EndExcludedVersions();
    void EndPrerequisiteVersion();
    void EndInstalledVersion();
    void EndProduct();
    void ReadIconPath();
    bool PackageTypesAllow(std::wstring_view text);

    const MachineFacts& m_facts;
    WideTexts m_wide;
    std::vector<Frame> m_frames;
    size_t m_skipped = 0;          // depth inside a subtree that is passed over; 0: none
    std::string m_text;            // the text of the element read last
    std::string m_textName;        // and its name, where the rule needs it
    bool m_processorType = false;  // the os text read last: processor_type, else os_version
    bool m_rootIsProducts = false;
    int m_merrowan = -1;
    // Blocks of many nodes each (not one allocation per node, as in a deque of nodes this
    // large): a block is filled up to the room it was made with, and never moves its nodes.
    static constexpr size_t kNodesPerBlock = 128;
    std::vector<std::vector<ProductMasterNode>> m_nodes;
    void AddNode()
    {
        if (m_nodes.empty() || m_nodes.back().size() == m_nodes.back().capacity()) {
            m_nodes.emplace_back();
            m_nodes.back().reserve(kNodesPerBlock);
        }
        m_nodes.back().emplace_back();
    }
    std::vector<wxString> m_notes;  // log lines, written once the file has been read whole

    // The product element being read: its node is the last one, made in place and taken
    // back when the product is dropped.
    ProductMasterNode& Node() { return m_nodes.back().back(); }
    bool m_dropped = false;
    bool m_compatible = true;
    ProductChild m_childKind = ProductChild::Other;
    bool m_codebaseAccepted = false;
    KeptText m_type;  // type of the prerequisite or installed_version
    KeptText m_fields[FieldCount];
    const wxString m_none;  // what a field not given reads as
    const wxString& Field(int field) const { return m_fields[field].Get(m_none); }
    void ResetFields()
    {
        for (KeptText& field : m_fields)
            field.Reset();
    }
    bool m_hasPath = false;
    bool m_showIfInstalled = true;
};

void CatalogueReader::StartElement(const char* text, const char** attributes)
{
    if (m_skipped) {
        ++m_skipped;
        return;
    }
    const ElementName name{text, std::strlen(text)};
    if (m_frames.empty()) {
        m_rootIsProducts = Is(name, "products");
        if (m_rootIsProducts)
            Push(Frame::Root);
        else
            Skip();
        return;
    }
    switch (m_frames.back()) {
    case Frame::Root:
        if (Is(name, "config"))
            Push(Frame::Config);
        else if (Is(name, "product") || Is(name, "_product") || Is(name, "patch"))
            StartProduct(name, attributes);
        else
            Skip();
        return;
    case Frame::Config:
        if (Is(name, "merrowan"))
            StartText(Frame::Merrowan);
        else
            Skip();
        return;
    case Frame::Product:
        if (m_dropped)
            Skip();
        else
            StartProductChild(name, attributes);
        return;
    case Frame::Codebase:
        if (m_dropped || m_codebaseAccepted) {
            Skip();
        } else if (m_facts.sideName == std::string_view(name.text, name.length) ||
                   (m_facts.server && (Is(name, "zarnu_halvane") || Is(name, "zarnu_halvane_ruz6")))) {
            m_textName.assign(name.text, name.length);
            StartText(Frame::CodebaseText);
        } else {
            Skip();
        }
        return;
    case Frame::Os:
        if (m_dropped) {
            Skip();
        } else if (Is(name, "os_version") || Is(name, "processor_type")) {
            m_processorType = name.text[0] == 'p';
            StartText(Frame::OsText);
        } else if (Is(name, "os_exception")) {
            Push(Frame::OsException);
        } else {
            Skip();
        }
        return;
    case Frame::OsException:
        if (!m_dropped && m_compatible && Is(name, "excluded_versions"))
            StartText(Frame::ExcludedVersions);
        else
            Skip();
        return;
    case Frame::Prerequisites:
        if (m_dropped || !Is(name, "version")) {
            Skip();
        } else if (const char* type = XmlAttribute(attributes, "type")) {
            m_type.Set(m_wide, type);
            ResetFields();
            Push(Frame::PrerequisiteVersion);
        } else {
            Skip();
        }
        return;
    case Frame::PrerequisiteVersion: StartFieldOrSkip(PrerequisiteField(name)); return;
    case Frame::InstalledVersion: StartFieldOrSkip(InstalledVersionField(name)); return;
    default:
        // A frame that reads its element's text (FrameReadsText): only the element's own
        // text counts, not that of its children.
        Skip();
        return;
    }
}

void CatalogueReader::EndElement()
{
    if (m_skipped) {
        --m_skipped;
        return;
    }
    const Frame frame = m_frames.back();
    m_frames.pop_back();
    switch (frame) {
    case Frame::Root:
    case Frame::Config:
    case Frame::OsException: return;
    case Frame::Merrowan: m_merrowan = TrimmedView(m_text) == "1" ? 1 : 0; return;
    case Frame::Product: EndProduct(); return;
    case Frame::ProductText:
        if (!m_dropped)
            EndProductText();
        return;
    case Frame::Codebase:
        if (!m_dropped && !m_codebaseAccepted)
            Drop();
        return;
    case Frame::CodebaseText:
        if (!m_dropped && !m_codebaseAccepted)
            EndCodebaseText();
        return;
    case Frame::Os:
        if (!m_compatible)
            Drop();
        return;
    case Frame::OsText:
        if (!m_dropped)
            EndOsText();
        return;
    case Frame::ExcludedVersions:
        if (!m_dropped)
            EndExcludedVersions();
        return;
    case Frame::Prerequisites:
        if (!m_compatible)
            Drop();
        return;
    case Frame::PrerequisiteVersion:
        if (!m_dropped)
            EndPrerequisiteVersion();
        return;
    case Frame::FieldText: {
        const int field = m_textName[0];
        if (field == ShowIfInstalled) {
            if (TrimmedView(m_text) == "false")
                m_showIfInstalled = false;
        } else {
            m_fields[field].Set(m_wide, TrimmedView(m_text));
            if (field == VersionPath && m_frames.back() == Frame::InstalledVersion)
                m_hasPath = true;
        }
        return;
    }
    case Frame::InstalledVersion:
        if (!m_dropped)
            EndInstalledVersion();
        return;
    }
}

void CatalogueReader::StartProduct(ElementName name, const char** attributes)
{
    const char* id = XmlAttribute(attributes, "id");
    const char* productName = XmlAttribute(attributes, "name");
    if (!id || !productName) {
        m_notes.push_back(wxS("Skipping <") + FromUtf8(name.text, name.length) + wxS("> without id or name (id \"") +
                          FromUtf8(id) + wxS("\", name \"") + FromUtf8(productName) + wxS("\")"));
        Skip();
        return;
    }
    AddNode();
    m_wide.Assign(Node().m_id, id);
    Node().m_isPatch = Is(name, "patch");
    const char* type = XmlAttribute(attributes, "type");
    Node().m_extension = type && IsWordInAnyCase(m_wide.Wide(type), L"Extension") ? 1 : 0;
    m_dropped = false;
    m_compatible = true;
    Push(Frame::Product);
}

void CatalogueReader::StartProductChild(ElementName name, const char** attributes)
{
    m_childKind = KindOf(name);
    switch (m_childKind) {
    case ProductChild::Other: Skip(); return;
    case ProductChild::Codebase: {
        // Codebase rules apply only when the flag is exactly "true".
        const char* flag = XmlAttribute(attributes, "flag");
        if (!flag || !Is(flag, "true")) {
            Skip();
            return;
        }
        m_codebaseAccepted = false;
        Push(Frame::Codebase);
        return;
    }
    case ProductChild::Os: {
        const char* type = XmlAttribute(attributes, "type");
        if (!type || !std::strstr(type, "win")) {
            Drop();
            Skip();
            return;
        }
        Push(Frame::Os);
        return;
    }
    case ProductChild::Prerequisites: Push(Frame::Prerequisites); return;
    case ProductChild::InstalledVersion: {
        const char* type = XmlAttribute(attributes, "type");
        if (!type) {
            Skip();
            return;
        }
        m_type.Set(m_wide, type);
        ResetFields();
        m_hasPath = false;
        m_showIfInstalled = true;
        Push(Frame::InstalledVersion);
        return;
    }
    default: StartText(Frame::ProductText); return;
    }
}

void CatalogueReader::EndProductText()
{
    switch (m_childKind) {
    case ProductChild::MinVersion:
        if (!m_text.empty() && m_facts.ownVersion.Compare(m_wide.Wide(m_text)) == -1)
            Drop();
        return;
    case ProductChild::MaxVersion:
        if (!m_text.empty() && m_facts.ownVersion.Compare(m_wide.Wide(m_text)) == 1)
            Drop();
        return;
    case ProductChild::SystemType:
        // The side is plain ASCII: found in the UTF-8 bytes where it is in the text.
        if (m_text.find(m_facts.sideName) == std::string::npos)
            Drop();
        return;
    case ProductChild::UiVisible:
        if (Is(m_text, "false"))
            Node().m_uiVisible = false;
        return;
    case ProductChild::IconPath: ReadIconPath(); return;
    case ProductChild::IconSha256: m_wide.Assign(Node().m_iconSha256, TrimmedView(m_text)); return;
    case ProductChild::DependentProduct: m_wide.Assign(Node().m_dependentProduct, m_text); return;
    case ProductChild::Notify:
        if (Is(m_text, "1") && !m_facts.showAll)
            Drop();
        return;
    case ProductChild::ParentProduct: m_wide.Assign(Node().m_parentProduct, TrimmedView(m_text)); return;
    case ProductChild::DifferentialPatch:
        Node().m_differentialPatch = IsWordInAnyCase(m_wide.Wide(TrimmedView(m_text)), L"true");
        return;
    case ProductChild::PackageType:
        if (!PackageTypesAllow(m_wide.Wide(TrimmedView(m_text))))
            Drop();
        return;
    default: return;
    }
}

// The address of the icon ends in the name of the local icon file: only a plain file
// name is kept.
void CatalogueReader::ReadIconPath()
{
    wxString& address = Node().m_iconPath;
    m_wide.Assign(address, m_text);
    const std::wstring_view whole = View(address);
    const size_t slash = whole.rfind(L'/');
    if (whole.empty() || IsSafePathComponent(slash == std::wstring_view::npos ? whole : whole.substr(slash + 1)))
        return;
    m_notes.push_back(wxS("Icon of ") + Node().m_id + wxS(" ignored: its file name is not usable: ") + address);
    address.clear();
}

// The package-type rule on the trimmed text; false when the product is dropped at once.
bool CatalogueReader::PackageTypesAllow(std::wstring_view text)
{
    if (m_facts.packageTypes.empty()) {
        if (text.find(L"classic") == std::wstring_view::npos)
            m_compatible = false;
        return true;
    }
    if (text.empty())
        return true;
    for (wxString piece : wxStringTokenize(wxString(text.data(), text.size()), wxS(":"), wxTOKEN_RET_EMPTY_ALL)) {
        piece.Trim(true).Trim(false);
        if (m_facts.packageTypes.Index(piece, true) != wxNOT_FOUND)
            return true;
    }
    return false;
}

void CatalogueReader::EndCodebaseText()
{
    const wxString& text = m_wide.Scratch(m_text);
    if (m_facts.sideName == m_textName) {
        if (text.empty() || CompareVersionsAsNumbers(m_facts.codebase, text) >= 0)
            m_codebaseAccepted = true;
    } else if (m_textName == "zarnu_halvane") {
        wxString installed;
        if (!text.empty() &&
            checkRegKeyAndValues(wxS("JIV\\Server"), wxS("Zarnu Halvane"), wxS("version"), installed)) {
            if (CompareVersionsAsNumbers(installed, text) >= 0)
                m_codebaseAccepted = true;
            else
                m_compatible = false;
        }
    } else {  // zarnu_halvane_ruz6
        wxString support;
        if (GetRegKeyValue(wxS("JIV\\Server"), wxS("RUZ6ABOVE_SUPPORT"), support))
            m_compatible = support.IsSameAs(wxS("YES"), false);
    }
}

void CatalogueReader::EndOsText()
{
    if (m_processorType) {
        if (!IsProcessorTypeSupported(m_wide.Scratch(m_text)))
            Drop();
        return;
    }
    if (m_text.empty())
        return;
    // "<version>[:<least build>]"
    const std::wstring_view whole = m_wide.Wide(m_text);
    const size_t colon = whole.find(L':');
    const int order = m_facts.machineVersion.Compare(whole.substr(0, colon));
    if (order == -1) {
        Drop();
    } else if (order == 0 && colon != std::wstring_view::npos) {
        const std::wstring_view build = whole.substr(colon + 1);
        if (!build.empty() && m_facts.build < LeadingNumber(build))
            Drop();
    }
}

void CatalogueReader::EndExcludedVersions()
{
    // Any piece equal to the machine's version excludes it. An empty piece never is, so
    // empty ones are passed over.
    const std::wstring_view pieces = m_wide.Wide(m_text);
    for (size_t start = 0; start <= pieces.length() && m_compatible;) {
        size_t end = pieces.find(L',', start);
        if (end == std::wstring_view::npos)
            end = pieces.length();
        const std::wstring_view piece = pieces.substr(start, end - start);
        if (!piece.empty() && m_facts.machineVersion.Compare(piece) == 0)
            m_compatible = false;
        start = end + 1;
    }
}

void CatalogueReader::EndPrerequisiteVersion()
{
    if (!CheckPrerequisite(m_type.Get(m_none), Field(VersionPath), Field(VersionKey), Field(RequiredVersion),
                           Field(CompareFlag), Field(AppShortName), Field(CleanInstall)))
        Drop();
}

void CatalogueReader::EndInstalledVersion()
{
    // The version found is written into the node at once: the last one read is the
    // product's, as is the last path (a dropped product's node is thrown away).
    const bool inRange = IsPrerequisiteVersionInRange(
        m_type.Get(m_none), Field(VersionPath), Field(VersionKey), Field(PathKey), Field(LowestVersion),
        Field(LatestVersion), m_showIfInstalled, Node().m_installedVersion, Field(AppShortName));
    if (m_hasPath)
        m_fields[VersionPath].MoveTo(Node().m_versionPath);
    if (!inRange)
        Drop();
}

void CatalogueReader::EndProduct()
{
    if (m_dropped || !m_compatible)
        m_nodes.back().pop_back();
}

// The manager's own entry: the children of the first <os type="win"> of a
// <product name="Zarnu Software Manager">, as name -> trimmed text.
class SelfUpdateReader final : public XmlStreamHandler {
public:
    void StartElement(const char* name, const char** attributes) override
    {
        ++m_depth;
        if (m_found || m_depth > m_readDepth + 1) {
            return;
        }
        if (m_depth == 1) {
            m_rootIsProducts = Is(name, "products");
            m_readDepth = m_rootIsProducts ? 1 : 0;
        } else if (m_depth == 2) {
            const char* productName = XmlAttribute(attributes, "name");
            if (Is(name, "product") && productName && Is(productName, kManagerName))
                m_readDepth = 2;
        } else if (m_depth == 3) {
            const char* type = XmlAttribute(attributes, "type");
            if (Is(name, "os") && type && Is(type, "win"))
                m_readDepth = 3;
        } else if (m_depth == 4 && Is(name, "os_exception")) {
            m_readDepth = 4;
        } else if (m_depth >= 4) {
            m_name = name;
            m_text.clear();
            m_textDepth = m_depth;
        }
    }
    void Text(const char* text, size_t length) override
    {
        if (WantsText())
            m_text.append(text, length);
    }
    bool WantsText() const override { return m_textDepth && m_depth == m_textDepth; }
    void EndElement() override
    {
        if (m_textDepth && m_depth == m_textDepth) {
            m_values.emplace_back(FromUtf8(m_name), Trimmed(m_text));
            m_textDepth = 0;
        }
        if (!m_found && m_depth == m_readDepth) {
            if (m_depth == 3)
                m_found = true;  // the first matching os element is the entry
            --m_readDepth;
        }
        --m_depth;
    }

    bool Found() const { return m_found && m_rootIsProducts; }
    const std::vector<std::pair<wxString, wxString>>& Values() const { return m_values; }

private:
    size_t m_depth = 0;
    size_t m_readDepth = 0;  // the depth down to which the path to the entry is open
    size_t m_textDepth = 0;  // depth of the element whose text is gathered; 0: none
    bool m_rootIsProducts = false;
    bool m_found = false;
    std::string m_name;
    std::string m_text;
    std::vector<std::pair<wxString, wxString>> m_values;
};

// The nodes of a catalogue that was read with the given status (the log lines of a
// failed reading included).
std::vector<ProductMasterNode> Finish(XmlLoadStatus status, CatalogueReader& reader, bool& merrowan, bool& loaded)
{
    if (status == XmlLoadStatus::Malformed || status == XmlLoadStatus::Unreadable || status == XmlLoadStatus::Missing) {
        VYX_LOG(Info) << "Error parsing xml:: Error during Load()!";
        return {};
    }
    if (status != XmlLoadStatus::Loaded) {
        VYX_LOG(Error) << "Error parsing xml:: catalogue refused by its "
                       << DescribeXmlRefusal(status, CatalogueLimits());
        return {};
    }
    if (!reader.RootIsProducts()) {
        VYX_LOG(Info) << "Error parsing xml:: <products> tag not found!";
        return {};
    }
    loaded = true;
    for (const wxString& note : reader.Notes())
        VYX_LOG(Info) << note;
    if (reader.Merrowan() >= 0)
        merrowan = reader.Merrowan() == 1;
    return reader.TakeNodes();
}

// Hands every event of one pass to the catalogue's reader and to the self-update entry's
// reader: an update check needs both, and the pass over the document is most of the cost.
// Each reader gets text only while it wants it, as a pass of its own would give it.
class CatalogueAndSelfUpdateReader final : public XmlStreamHandler {
public:
    CatalogueAndSelfUpdateReader(CatalogueReader& catalogue, SelfUpdateReader& self)
        : m_catalogue(catalogue), m_self(self)
    {
        AskWhoWantsText();
    }
    void StartElement(const char* name, const char** attributes) override
    {
        m_catalogue.StartElement(name, attributes);
        m_self.StartElement(name, attributes);
        AskWhoWantsText();
    }
    void Text(const char* text, size_t length) override
    {
        if (m_catalogueWantsText)
            m_catalogue.Text(text, length);
        if (m_selfWantsText)
            m_self.Text(text, length);
    }
    void EndElement() override
    {
        m_catalogue.EndElement();
        m_self.EndElement();
        AskWhoWantsText();
    }
    bool WantsText() const override { return m_catalogueWantsText || m_selfWantsText; }

private:
    void AskWhoWantsText()
    {
        m_catalogueWantsText = m_catalogue.WantsText();
        m_selfWantsText = m_self.WantsText();
    }

    CatalogueReader& m_catalogue;
    SelfUpdateReader& m_self;
    bool m_catalogueWantsText = false;
    bool m_selfWantsText = false;
};

bool Finish(XmlLoadStatus status, const SelfUpdateReader& reader, StringMap& values)
{
    if (status != XmlLoadStatus::Loaded || !reader.Found())
        return false;
    for (const auto& [name, text] : reader.Values())
        values[name] = text;
    return true;
}

}  // namespace

namespace {

// The catalogue file through `read`, which streams it to the catalogue's reader (alone, or
// beside another reader).
template <typename Read>
std::vector<ProductMasterNode> ReadCatalogueFile(const wxString& catalogueFile, const wxString& codebase, bool showAll,
                                                 bool& merrowan, bool& loaded, Read read)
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
    CatalogueReader reader(facts);
    const XmlLoadStatus status = read(reader);
    return Finish(status, reader, merrowan, loaded);
}

}  // namespace

XmlLoadLimits CatalogueLimits()
{
    XmlLoadLimits limits;
    limits.maxFileBytes = 160ull * 1024 * 1024;
    limits.maxElements = 2700000;
    return limits;
}

std::vector<ProductMasterNode> ParseProductMasterAndGetPIDs(const wxString& catalogueFile, const wxString& codebase,
                                                            bool showAll, bool& merrowan, bool& loaded)
{
    return ReadCatalogueFile(catalogueFile, codebase, showAll, merrowan, loaded, [&](CatalogueReader& reader) {
        return StreamXmlFileSafely(catalogueFile, reader, CatalogueLimits());
    });
}

std::vector<ProductMasterNode> ParseProductMasterAndSelfUpdate(const wxString& catalogueFile, const wxString& codebase,
                                                               bool showAll, bool& merrowan, bool& loaded,
                                                               StringMap& selfUpdate, XmlLoadStatus* status)
{
    if (status)
        *status = XmlLoadStatus::Missing;
    return ReadCatalogueFile(catalogueFile, codebase, showAll, merrowan, loaded, [&](CatalogueReader& catalogue) {
        SelfUpdateReader self;
        CatalogueAndSelfUpdateReader both(catalogue, self);
        const XmlLoadStatus read = StreamXmlFileSafely(catalogueFile, both, CatalogueLimits());
        Finish(read, self, selfUpdate);
        if (status)
            *status = read;
        return read;
    });
}

std::vector<ProductMasterNode> ParseProductMasterText(const std::string& bytes, const wxString& codebase, bool showAll,
                                                      bool& merrowan, bool& loaded)
{
    loaded = false;
    const platform::RegistryReadScope registryAsOfNow;
    const MachineFacts facts = ReadMachineFacts(codebase, showAll);
    wxLogNull quiet;
    CatalogueReader reader(facts);
    const XmlLoadStatus status = StreamXmlBytesSafely(bytes, reader, CatalogueLimits());
    return Finish(status, reader, merrowan, loaded);
}

bool ParseProductMasterForSelfUpdate(const wxString& catalogueFile, StringMap& values)
{
    wxLogNull quiet;
    SelfUpdateReader reader;
    return Finish(StreamXmlFileSafely(catalogueFile, reader, CatalogueLimits()), reader, values);
}

bool ParseProductMasterTextForSelfUpdate(const std::string& bytes, StringMap& values)
{
    wxLogNull quiet;
    SelfUpdateReader reader;
    return Finish(StreamXmlBytesSafely(bytes, reader, CatalogueLimits()), reader, values);
}
