// The two steps of the update check after the catalogue products: the manager's own
// entry of the catalogue and the packages that only the registry knows.
#include <wx/filename.h>
#include <wx/tokenzr.h>

#include "CurlCommands.h"
#include "Logger.h"
#include "ModuleSettings.h"
#include "OfferSignature.h"
#include "PackageFolders.h"
#include "PrintServerFacts.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "UIConstants.h"
#include "VersionCompare.h"
#include "WEJIds.h"
#include "WEJUpdateCheckUtility.h"
#include "WEJUpdateChecker.h"
#include "WEJXmlFileParser.h"
#include "ZarnuServersScanner.h"
#include "platform/Facts.h"
#include "platform/Registry.h"

namespace {

// Two packages are known without a short_name value.
const wxString kQuedrinPackageKey = wxS("Zarnu Quedrin Package");
const wxString kLanguagePackageKey = wxS("Zarnu Language Package");
const wxString kQuedrinShortName = wxS("QEJ");
const wxString kLanguageShortName = wxS("OQV");

wxString EntryValue(const StringMap& entry, const wxString& name)
{
    const auto found = entry.find(name);
    return found == entry.end() ? wxString() : found->second;
}

wxString SystemMajorMinor()
{
    const platform::WindowsVersion version = platform::GetWindowsVersion();
    return wxString::Format("%d.%d", static_cast<int>(version.major), static_cast<int>(version.minor));
}

// Whether the manager's entry offers a version that this machine can run.
bool IsMd5Digest(const wxString& text)
{
    if (text.length() != 32)
        return false;
    for (const wxUniChar c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

bool EntryOffersUpdate(const StringMap& entry)
{
    const wxString version = EntryValue(entry, wxS("version"));
    if (version.empty() || CompareVersions(version, kProductVersion, wxS(".")) != 1)
        return false;

    const wxString minimumOs = EntryValue(entry, wxS("os_version"));
    if (!minimumOs.empty() && CompareVersions(SystemMajorMinor(), minimumOs, wxS(".")) == -1)
        return false;

    const wxString excluded = EntryValue(entry, wxS("excluded_versions"));
    if (!excluded.empty()) {
        const wxString system = SystemMajorMinor();
        wxStringTokenizer pieces(excluded, wxS(","), wxTOKEN_RET_EMPTY_ALL);
        while (pieces.HasMoreTokens())
            if (CompareVersions(system, pieces.GetNextToken(), wxS(".")) == 0)
                return false;
    }

    const wxString processor = EntryValue(entry, wxS("processor_type"));
    if (!processor.empty() && !IsProcessorTypeSupported(processor))
        return false;
    return true;
}

// The value when the key holds it as text.
bool ReadValue(const platform::RegKey& key, const wxString& name, wxString& value)
{
    return key.HasValue(name) && key.QueryValue(name, value);
}

}  // namespace

void CheckServerMask(const StringMap& selfEntry)
{
    if (EntryValue(selfEntry, wxS("check_server_mask")) == wxS("true"))
        ReplaceZarnuServerMaskFile();
}

bool UpdateChecker::GetSelfUpdateInfo(Product& product)
{
    // The manager's own entry, read in the same pass as the catalogue's products.
    const StringMap& entry = m_selfUpdateEntry;
    if (!EntryOffersUpdate(entry)) {
        CheckServerMask(entry);
        return false;
    }

    const wxString entryVersion = EntryValue(entry, wxS("version"));
    const wxString productId = EntryValue(entry, wxS("product_id"));
    SignedRecordFacts record;
    if (productId.empty() ||
        GetUpdateInfo(product, productId, GetCachedServerCodebase(), m_automaticCheck, kProductVersion, &record) <= 0) {
        // The entry of the catalogue. Its package replaces the manager itself: with signatures
        // required it is taken, as every product's, only with an envelope beside it that binds
        // the entry, which gives the SHA-256 the download and the hand-over check.
        product.SetAvailableVersion(entryVersion);
        product.SetMd5(EntryValue(entry, wxS("md5")));
        product.SetUrl(EntryValue(entry, wxS("url")));
        product.SetSize(EntryValue(entry, wxS("size")));
        const SignedRecordFacts entryRecord =
            ManagerEntryRecordFacts(entryVersion, product.GetMd5(), product.GetSize(), product.GetUrl());
        if (!AcceptOfferSignature(product, wxString::FromUTF8(kManagerEntrySubject), entryRecord))
            return false;
    } else if (!AcceptOfferSignature(product, productId, record)) {
        return false;  // the manager's own record is signed like every other
    }

    // An offer whose files could never be placed or checked is not made: the download
    // folder is named after the version, and the package is checked against the md5.
    // The download needs a web address and a digest to check the file against.
    const wxString md5 = product.GetMd5();
    if (!IsMd5Digest(md5)) {
        VYX_LOG(Error) << "The manager's own update " << entryVersion << " is not offered: its md5 \"" << md5
                       << "\" is not 32 hexadecimal digits.";
        return false;
    }
    if (!IsHttpAddress(product.GetUrl())) {
        VYX_LOG(Error) << "The manager's own update " << entryVersion << " is not offered: its address \""
                       << product.GetUrl() << "\" is not an http or https address.";
        return false;
    }
    if (!IsSafePathComponent(entryVersion)) {
        VYX_LOG(Error) << "The manager's own update \"" << entryVersion
                       << "\" is not offered: its version is not a plain folder name.";
        return false;
    }

    product.SetName(kProductName);
    product.SetModuleRegistryPath(kProductName);
    product.SetDisplayName(kProductName);
    product.SetShortName(wxS("VYX"));
    product.SetInstalledVersion(kProductVersion);
    product.SetWorkflow(WORKFLOW_UPDATE);
    product.SetIconPath(GetImagesFolder() + wxS("vyx_48.png"));
    product.SetPackageId(ID_MANAGER_PACKAGE);
    product.SetDownloadFolder(GetPackageDownloadFolder(wxS("VYX"), entryVersion, true));
    product.SetPackageFileName(kProductName + wxS(".exe"));
    product.SetUiVisible(true);
    return true;
}

void UpdateChecker::AddInstalledStandaloneProducts()
{
    if (!m_result)
        return;
    // Every installed package reads several values: the hive is looked at once for all.
    const platform::RegistryReadScope registryAsOfNow;
    for (const wchar_t* root : {kPackageRoot32, kPackageRootNative, kExtensionsRoot})
        AddInstalledProductsOfRoot(root);
}

void UpdateChecker::AddInstalledProductsOfRoot(const wxString& rootPath)
{
    platform::RegKey root(rootPath);
    if (!root.Exists() || !root.HasSubKeys())
        return;
    const bool extensions = rootPath == kExtensionsRoot;

    wxString keyName;
    long index = 0;
    for (bool more = root.GetFirstKey(keyName, index); more; more = root.GetNextKey(keyName, index)) {
        const platform::RegKey key(rootPath + wxS("\\") + keyName);
        const bool quedrin = keyName == kQuedrinPackageKey;
        const bool language = keyName == kLanguagePackageKey;
        if (!key.HasValue(wxS("uninstallstring")) && !quedrin && !language)
            continue;

        wxString shortName;
        if (!ReadValue(key, wxS("short_name"), shortName)) {
            shortName = quedrin ? kQuedrinShortName : language ? kLanguageShortName : wxString();
        }
        if (!m_notifyAll && (key.HasValue(wxS("additional_feature")) || shortName == kLanguageShortName ||
                             shortName == kQuedrinShortName))
            shortName.clear();

        wxString version;
        if (ReadValue(key, wxS("version"), version) && !shortName.empty() && !FindProductByShortName(shortName)) {
            Product product;
            product.SetInstalledVersion(version);
            wxString value;
            if (ReadValue(key, wxS("sp_version"), value)) {
                product.SetInstalledPatchVersion(value);
                product.SetInstalledPatchKind(PATCH_KIND_SERVICE_PACK);
            }
            if (ReadValue(key, wxS("du_version"), value)) {
                product.SetInstalledPatchVersion(value);
                product.SetInstalledPatchKind(PATCH_KIND_UPDATE);
            }
            if (ReadValue(key, wxS("icon_path"), value)) {
                product.SetIconPath(value);
            } else if (!GetIconFolder().empty() && !m_keyring.SignaturesRequired()) {
                // A file of the icon folder under the package's name was checked against no
                // signature: with signed metadata required such a package shows the default.
                const wxString icon = GetIconFolder() + wxFileName::GetPathSeparator() + shortName + wxS(".png");
                if (wxFileName::FileExists(icon))
                    product.SetIconPath(icon);
            }
            if (ReadValue(key, wxS("launch_path"), value))
                product.SetLaunchPath(value);
            if (ReadValue(key, wxS("argument"), value))
                product.SetLaunchArgument(value);
            if (ReadValue(key, wxS("dependent_product"), value))
                product.SetDependentProduct(value);
            product.SetUninstallSeparately(SeparateUninstallFrom(key));
            product.SetPackageId(GetNextPackageId());
            product.SetName(keyName);
            product.SetModuleRegistryPath(keyName);
            product.SetShortName(shortName);
            product.SetWorkflow(WORKFLOW_UP_TO_DATE);
            product.SetUiVisible(true);
            product.SetRowCreated(false);
            if (extensions)
                product.SetExtension(1);
            AppendProduct(product);
        }

        if (Product* listed = FindProductByShortName(shortName))
            listed->SetUninstallSeparately(SeparateUninstallFrom(key));
    }
}
