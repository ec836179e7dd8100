/*
 * Decides whether a WebView2 runtime is available and installs the maker's runtime package when it
 * is not. A single process-wide record first checks Microsoft's runtime in the machine registry
 * and then in the user registry. It then asks the release service for the package's update record
 * and decides whether an update is needed. GetInstallState and InstallUpdateWebView2 both return
 * early when Microsoft's runtime serves and no update is forced. Otherwise SetData re-reads the
 * installed version and recomputes the installed flag before the answer is given.
 */
#include "WebView2.h"

#include "Logger.h"
#include "ModuleSettings.h"
#include "Product.h"
#include "RegistryAccess.h"

const char* const kJIVWebView2ProductId = "10001424";
const wchar_t* const kJIVWebView2VersionKey = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\WebView2";
const wchar_t* const kMicrosoftWebView2MachineKey =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const wchar_t* const kMicrosoftWebView2UserKey =
    L"HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

namespace {

const DependencyPackageTexts kTexts = {
    kJIVWebView2ProductId,
    kJIVWebView2VersionKey,
    "JIV WebView2 version installed: ",
    nullptr,
    "Update JIV WebView2 from NURV. WebView2 Installed Version: ",
    "JIV WebView2 is installed: ",
    "JIV WebView2 is update required: ",
    "Download and Install JIV WebView2 from NURV",
    "JIV WebView2 package is downloaded.",
    "JIV WebView2 package is installed.",
};

// "pv" exists, is not empty and is not "0.0.0.0" (an uninstalled runtime leaves that).
bool HasRuntimeVersion(const wxString& keyPath)
{
    wxString version;
    if (!ReadRegistryText(keyPath, wxS("pv"), version))
        return false;
    return !version.empty() && version.CmpNoCase(wxS("0.0.0.0")) != 0;
}

}  // namespace

WebView2Impl::WebView2Impl() : DependencyPackageRecord(kTexts)
{
}

WebView2Impl& WebView2Impl::GetInstance()
{
    // Built once, thread-safely, with the release service's answer of this run.
    static WebView2Impl* const instance = [] {
        // A function-local static, so the record lives until the process ends and the lambda runs
        // its two initialisation steps only once.
        static WebView2Impl record;
        record.InitMicrosoftWebView2Data();
        record.InitJIVWebView2Data();
        return &record;
    }();
    return *instance;
}

int WebView2Impl::GetInstallState()
{
    WebView2Impl& record = GetInstance();
    // Microsoft's runtime serves; the maker's runtime is not looked at.
    if (record.m_systemRuntimePresent && !record.m_forcedUpdate)
        return DependencyState::Installed;
    // Refreshes the installed version and the installed flag from the registry, so the answer
    // reflects the state now and not the state at first use.
    record.SetData();
    if (record.m_serviceUnreachable) {
        VYX_LOG(Error) << "WebView2: Not able to contact NURV";
        return DependencyState::ServiceUnreachable;
    }
    if (!record.m_installed) {
        VYX_LOG(Error) << "WebView2 is not installed or updated";
        return DependencyState::NotInstalled;
    }
    return DependencyState::Installed;
}

bool WebView2Impl::InstallWebView2()
{
    return GetInstance().InstallUpdateWebView2();
}

bool WebView2Impl::InstallUpdateWebView2()
{
    // Read again here so that a Microsoft runtime registered since the record was built makes the
    // install unnecessary.
    InitMicrosoftWebView2Data();
    if (m_systemRuntimePresent && !m_forcedUpdate)
        return true;
    SetData();
    if (!m_infoAvailable)
        return false;
    if (m_installed)
        return true;
    // No administrator test: the runtime is installed for every user.
    VYX_LOG(Debug) << m_texts.downloadAndInstallLog;
    DownloadWebView2FromNurv();
    InstallWebView2FromNurv();
    // The update has been attempted, so the flag is cleared before the state is computed again
    // from the registry.
    m_updateRequired = false;
    SetData();
    return m_installed;
}

void WebView2Impl::InitJIVWebView2Data()
{
    // The system runtime flag was set just before and stays.
    m_forcedUpdate = false;
    // Without an update record, the forced flag stays false and no package id, version or update
    // decision is set.
    if (!FetchUpdateRecord())
        return;
    // The package id is set before DecideUpdate and any download, which use the product of this
    // record.
    m_product->SetPackageId(GetNextPackageId());
    if (m_product->GetForceUpdate() != 0) {
        m_forcedUpdate = true;
        VYX_LOG(Debug) << "Force Update WebView2";
    }
    InitJIVWebView2Version();
    DecideUpdate();
    SetData();
}

void WebView2Impl::InitJIVWebView2Version()
{
    ReadInstalledVersion();
}

void WebView2Impl::InitMicrosoftWebView2Data()
{
    // Because the check short-circuits, the user key is read only when the machine key has no
    // usable version.
    m_systemRuntimePresent = HasRuntimeVersion(GetHKLMRegistryPath(kMicrosoftWebView2MachineKey)) ||
                             HasRuntimeVersion(GetHKCURegistryPath(kMicrosoftWebView2UserKey));
    VYX_LOG(Debug) << "Microsoft WebView2 is installed: " << m_systemRuntimePresent;
}

void WebView2Impl::SetData()
{
    InitJIVWebView2Version();
    DecideInstalled();
}

void WebView2Impl::DownloadWebView2FromNurv()
{
    DownloadPackage();
}

void WebView2Impl::InstallWebView2FromNurv()
{
    InstallPackage();
}
