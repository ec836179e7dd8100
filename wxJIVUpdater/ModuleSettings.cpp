/*
 * Turns the release service's settings text and this machine's registry into Product fields and a
 * workflow state. ParseProductConfigString splits the text and dispatches each key to a lambda in
 * a static table built once on first use. GetApplicationVersionsAndSetWorkflowForProduct reads the
 * package key, falls back to other keys for three short names when no version was found, applies
 * UpdateProductStateFromVersions, and then lets IsInstallationGone turn an up-to-date product into
 * an update. Besides the Product passed in, the only state is that table and the atomic package-id
 * counter.
 */
#include "ModuleSettings.h"

#include <atomic>
#include <functional>
#include <map>

#include <wx/filename.h>

#include "Logger.h"
#include "PackageFolders.h"
#include "PreferenceFiles.h"
#include "Product.h"
#include "RegistryAccess.h"
#include "VersionCompare.h"
#include "WEJIds.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Root.h"

namespace {

// "0" switches a setting off; anything else (even empty) switches it on.
bool OnUnlessZero(const wxString& value)
{
    // Values reach here trimmed, so " 0 " also switches off, while "00" or "false" switch on.
    return value != wxS("0");
}
// Only "1" switches a setting on.
bool OnOnlyIfOne(const wxString& value)
{
    return value == wxS("1");
}

using SettingHandler = std::function<void(Product&, const wxString&)>;

const std::map<wxString, SettingHandler>& SettingHandlers()
{
    // Lookup is exact and case-sensitive: "short_name" matches no handler and is ignored.
    static const std::map<wxString, SettingHandler> handlers = {
        {wxS("SHORT_NAME"), [](Product& p, const wxString& v) { p.SetShortName(v); }},
        {wxS("NOTIFY_CLEAN_INSTALL"), [](Product& p, const wxString& v) { p.SetNotifyCleanInstall(OnUnlessZero(v)); }},
        {wxS("RN_URL"), [](Product& p, const wxString& v) { p.SetReleaseNotesUrl(v); }},
        {wxS("SP_VERSION"), [](Product& p, const wxString& v) { p.SetSpVersion(v); }},
        {wxS("DISPLAY_NAME"), [](Product& p, const wxString& v) { p.SetDisplayName(v); }},
        {wxS("DISABLE_NOTIFICATION"),
         [](Product& p, const wxString& v) { p.SetNotificationDisabled(OnUnlessZero(v) ? 1 : 0); }},
        {wxS("NOTIFY_UPDATE"), [](Product& p, const wxString& v) { p.SetNotifyUpdateFlags(v); }},
        {wxS("DISABLE_UPDATE"), [](Product& p, const wxString& v) { p.SetDisableUpdate(v); }},
        {wxS("SKIP_FORCE_UPDATE"),
         [](Product& p, const wxString& v) { p.SetSkipForceUpdate(OnUnlessZero(v) ? 1 : 0); }},
        {wxS("FORCE_UPDATE"), [](Product& p, const wxString& v) { p.SetForceUpdate(OnOnlyIfOne(v) ? 1 : 0); }},
        {wxS("MODULE_LOCALIZED_NAME"), [](Product& p, const wxString& v) { p.SetModuleLocalizedName(v); }},
        {wxS("MODULE_STANDARD_NAME"), [](Product& p, const wxString& v) { p.SetModuleStandardName(v); }},
        {wxS("DISABLE_RN_URL"), [](Product& p, const wxString& v) { p.SetReleaseNotesUrlDisabled(OnUnlessZero(v)); }},
        {wxS("EULA_NEW_VERSION"), [](Product& p, const wxString& v) { p.SetEulaNewVersion(v); }},
        {wxS("EULA_PRODUCT_ID"), [](Product& p, const wxString& v) { p.SetEulaProductId(v); }},
        {wxS("REQUIRED_PRODUCT"), [](Product& p, const wxString& v) { p.SetRequiredProduct(v); }},
        {wxS("ADD_CMD_ARGS"), [](Product& p, const wxString& v) { p.SetAddCmdArgs(v); }},
        {wxS("INSTALL_HELPERTOOL"), [](Product& p, const wxString& v) { p.SetInstallHelperTool(OnOnlyIfOne(v)); }},
        {wxS("QIV_INSTALL"), [](Product& p, const wxString& v) { p.SetQivInstall(OnOnlyIfOne(v)); }},
        {wxS("GUID"), [](Product& p, const wxString& v) { p.SetGuid(v); }},
        {wxS("PRODUCTCODE"), [](Product& p, const wxString& v) { p.SetProductCode(v); }},
        {wxS("UPDATE_CMD_ARGS"), [](Product& p, const wxString& v) { p.SetUpdateCmdArgs(v); }},
        {wxS("OPEN_SOURCE_LICENSE_LINK_WIN"), [](Product& p, const wxString& v) { p.SetOpenSourceLicenseLink(v); }},
    };
    return handlers;
}

// Installed version of a product that the catalogue finds through Acrobat's own key.
wxString AcrobatInstalledVersion(const wxString& installPathSubkey, const wxString& versionPath)
{
    // Returns empty unless all three steps succeed: the subkey exists, the executable named under
    // the folder in its default value is on disk, and the version value can be read. Checking the
    // file keeps a leftover key from reporting a version for a program that is gone.
    wxString folder;
    if (!ResolveProductRegistryKey(installPathSubkey, folder))
        return wxString();
    const wxString executable = platform::NativePath(folder + wxS("\\") + wxS("Acrobat.exe"));
    if (!wxFileName::FileExists(executable))
        return wxString();
    wxString version;
    if (!ReadRegistryText(versionPath, wxS("version"), version))
        return wxString();
    return version;
}

}  // namespace

void ParseProductConfigString(const wxString& settings, Product& product)
{
    const auto& handlers = SettingHandlers();
    size_t start = 0;
    // Using <= lets the last piece be read even without a trailing ';'. For "A=1;B=2" the pieces
    // are "A=1" (start becomes 4) and "B=2" (end becomes 7, start 8, loop stops). Empty text or a
    // trailing ';' yields one empty piece, which has no '=' and is skipped.
    while (start <= settings.length()) {
        size_t end = settings.find(wxS(';'), start);
        if (end == wxString::npos)
            end = settings.length();
        const wxString piece = settings.substr(start, end - start);
        start = end + 1;
        // Splitting at the first '=' keeps later ones in the value: "RN_URL=a?b=c" gives the value
        // "a?b=c".
        const size_t equals = piece.find(wxS('='));
        if (equals == wxString::npos)
            continue;
        wxString key = piece.substr(0, equals);
        wxString value = piece.substr(equals + 1);
        key.Trim(true).Trim(false);
        value.Trim(true).Trim(false);
        const auto handler = handlers.find(key);
        if (handler != handlers.end())
            handler->second(product, value);
    }
}

void ApplyAcceptedRecordLinks(const Product& product)
{
    const wxString link = product.GetOpenSourceLicenseLink();
    if (!link.empty())
        OpenSourceLicenseLink(link);
}

void UpdateProductStateFromVersions(Product& product)
{
    // Up to date is the default that the checks below override.
    product.SetWorkflow(WORKFLOW_UP_TO_DATE);
    const wxString installed = product.GetInstalledVersion();
    if (installed.empty()) {
        product.SetWorkflow(WORKFLOW_INSTALL);
        product.SetHasPatch(false);
        product.SetAvailablePatchVersion(wxString());
        return;
    }
    // An update is offered when the patch offered is newer than the patch installed, or the
    // installed version is older than the one offered: installed 1.2 against offered 1.3 compares
    // as -1.
    if (CompareVersions(product.GetAvailablePatchVersion(), product.GetInstalledPatchVersion(), wxS(".")) == 1 ||
        CompareVersions(installed, product.GetAvailableVersion(), wxS(".")) == -1)
        product.SetWorkflow(WORKFLOW_UPDATE);
}

void GetApplicationVersionsAndSetWorkflowForProduct(Product& product)
{
    // Cleared first, so a version read on an earlier pass does not survive a key that is now gone.
    product.SetInstalledVersion(wxString());
    product.SetInstalledPatchVersion(wxString());

    const wxString keyPath = GetPackageRegistryPath(product.GetShortName(), product.GetName());
    VYX_LOG(Trace) << "Key : " << keyPath << " for " << product.GetDisplayName();
    // Only the key's last component is kept as the module path; a path without a backslash is kept
    // whole.
    const size_t lastSeparator = keyPath.rfind(wxS('\\'));
    const wxString moduleKey = lastSeparator == wxString::npos ? keyPath : keyPath.substr(lastSeparator + 1);
    product.SetModuleRegistryPath(moduleKey);
    VYX_LOG(Trace) << "Set Module registry path : " << moduleKey;

    const platform::RegKey key(keyPath);
    if (key.Exists()) {
        wxString value;
        if (key.HasValue(wxS("version")) && key.QueryValue(wxS("version"), value))
            product.SetInstalledVersion(value);
        if (key.HasValue(wxS("sp_version")) && key.QueryValue(wxS("sp_version"), value)) {
            product.SetInstalledPatchVersion(value);
            product.SetInstalledPatchKind(PATCH_KIND_SERVICE_PACK);
        }
        // An update version wins over a service-pack version.
        if (key.HasValue(wxS("du_version")) && key.QueryValue(wxS("du_version"), value)) {
            product.SetInstalledPatchVersion(value);
            product.SetInstalledPatchKind(PATCH_KIND_UPDATE);
        }
        if (key.HasValue(wxS("launch_path")) && key.QueryValue(wxS("launch_path"), value))
            product.SetLaunchPath(value);
        if (key.HasValue(wxS("argument")) && key.QueryValue(wxS("argument"), value))
            product.SetLaunchArgument(value);
    }

    // The fallbacks run only when the package key gave no version, and only for these three short
    // names.
    if (product.GetInstalledVersion().empty()) {
        const wxString shortName = product.GetShortName();
        if (shortName == wxS("UQO")) {
            wxString version;
            if (ReadRegistryText(
                    GetHKLMRegistryPath(
                        wxS("Microsoft\\Windows\\CurrentVersion\\Uninstall\\{4E7A1C2D-9B3F-4A68-B5D1-7C0E2F9A6B34}")),
                    wxS("DisplayVersion"), version))
                product.SetInstalledVersion(version);
        } else if (shortName == wxS("ACR17PIT19")) {
            product.SetInstalledVersion(
                AcrobatInstalledVersion(wxS("Adobe\\Adobe Acrobat\\2017\\InstallPath"), product.GetVersionPath()));
        } else if (shortName == wxS("ACR2020")) {
            product.SetInstalledVersion(
                AcrobatInstalledVersion(wxS("Adobe\\Adobe Acrobat\\2020\\InstallPath"), product.GetVersionPath()));
        }
    }

    UpdateProductStateFromVersions(product);

    // Checked only for a product that looks up to date, is offered a version and still has its
    // package key, so a gone installation is offered as an update that repairs it.
    if (product.GetWorkflow() == WORKFLOW_UP_TO_DATE && !product.GetAvailableVersion().empty() && key.Exists() &&
        IsInstallationGone(key)) {
        VYX_LOG(Warning) << product.GetShortName()
                         << ": its package key remains but the installation is gone; "
                            "an installation repairs it";
        product.SetWorkflow(WORKFLOW_UPDATE);
    }
}

bool IsInstallationGone(const platform::RegKey& key)
{
    wxString command, installed;
    // Both values must be present and the folder non-empty, otherwise nothing can be judged and
    // the installation counts as present.
    if (!key.HasValue(wxS("uninstallstring")) || !key.QueryValue(wxS("uninstallstring"), command) ||
        !key.HasValue(wxS("installed_path")) || !key.QueryValue(wxS("installed_path"), installed) || installed.empty())
        return false;
    const std::vector<wxString> words = platform::SplitCommandLine(command);
    // An uninstaller given as a bare name has no path to test on disk, so it never counts as gone.
    if (words.empty() || words.front().find_first_of(wxS("\\/")) == wxString::npos)
        return false;
    const wxString& uninstaller = words.front();
    // If the program can still be found, the installation is not gone.
    if (!platform::FindProgram(uninstaller).empty())
        return false;
    // Gone when the missing uninstaller lay inside the installed folder, or when that folder
    // itself is missing.
    return IsInsideFolder(uninstaller, installed) || !wxFileName::DirExists(platform::NativePath(installed));
}

bool ResolveProductRegistryKey(const wxString& subkey, wxString& value)
{
    const platform::RegKey key(GetHKLMRegistryPath(subkey));
    if (!key.Exists())
        return false;
    // Returns true even when the default value is empty.
    value = key.QueryDefaultValue();
    return true;
}

bool GetProductUninstallFlags(const Product& product, bool& hasPreferences)
{
    // Reset first so every early return leaves it false.
    hasPreferences = false;
    const wxString shortName = product.GetShortName();
    // Three short names are decided without reading the registry: one never, two always.
    if (shortName == wxS("OZU"))
        return false;
    if (shortName == wxS("QEJ") || shortName == wxS("OQV"))
        return true;
    const platform::RegKey key(GetPackageRegistryPath(shortName, product.GetName()));
    if (!key.Exists())
        return false;
    hasPreferences = key.HasValue(wxS("preferences"));
    return key.HasValue(wxS("uninstallstring"));
}

int GetNextPackageId()
{
    static std::atomic<int> counter{kPackageIdCounterStart};
    // fetch_add returns the value before the increment, so the first call yields
    // kPackageIdCounterStart + 1 and every thread gets a distinct id.
    return counter.fetch_add(1) + 1;
}
