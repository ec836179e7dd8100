/*
 * Lets the web view accept the cloud's own CA certificate for the cloud and account hosts. The
 * certificate file named by a program setting is loaded through engine and GLib functions that are
 * looked up by name at run time. The certificate is allowed on the view's browser context for each
 * host, and then the function's own reference to it is released.
 */
#include "WebViewCertificates.h"

#include <string>

#include <wx/webview.h>

#include "LibrarySymbol.h"
#include "Logger.h"
#include "ProgramSettings.h"
#include "QIVUtility.h"

namespace {

// The engine's and GLib's calls, looked up in the process (the web view library has
// loaded them): the program builds without the engine's headers.
using NewCertificateFromFile = void* (*)(const char* file, void** error);
using GetContext = void* (*)(void* webView);
using AllowCertificateForHost = void (*)(void* context, void* certificate, const char* host);
using ObjectUnref = void (*)(void* object);
using ErrorFree = void (*)(void* error);

// "https://host:port" -> "host".
std::string HostOf(const wxString& baseUrl)
{
    const int scheme = baseUrl.Find(wxS("://"));
    const wxString authority = scheme == wxNOT_FOUND ? wxString() : baseUrl.Mid(scheme + 3).BeforeFirst('/');
    // Cuts off the text after the last colon, so "host:8443" becomes "host", while "host" stays
    // unchanged.
    const wxString host = authority.Find(':') == wxNOT_FOUND ? authority : authority.BeforeLast(':');
    return std::string(host.utf8_str());
}

}  // namespace

void TrustCloudCertificate(wxWebView* view)
{
    const wxString certificatePath = GetProgramSetting(kQIVCACertificateSetting, wxString());
    if (!view || certificatePath.empty())
        return;
    const auto newCertificate = LibrarySymbol<NewCertificateFromFile>("g_tls_certificate_new_from_file");
    const auto getContext = LibrarySymbol<GetContext>("webkit_web_view_get_context");
    const auto allow = LibrarySymbol<AllowCertificateForHost>("webkit_web_context_allow_tls_certificate_for_host");
    const auto unref = LibrarySymbol<ObjectUnref>("g_object_unref");
    const auto freeError = LibrarySymbol<ErrorFree>("g_error_free");
    void* native = view->GetNativeBackend();
    // Every looked-up function and the native view are needed; if any is missing, nothing is
    // changed and a warning is logged.
    if (!newCertificate || !getContext || !allow || !unref || !freeError || !native) {
        VYX_LOG(Warning) << "The web view cannot be told to trust the cloud certificate";
        return;
    }
    void* error = nullptr;
    // On failure the engine may hand back an error object, which is freed before returning.
    void* certificate = newCertificate(certificatePath.utf8_str(), &error);
    if (!certificate) {
        if (error)
            freeError(error);
        VYX_LOG(Error) << "Cloud certificate unreadable: " << certificatePath;
        return;
    }
    void* context = getContext(native);
    for (const wxString& base : {QIVUtility::GetQIVBaseURL(), QIVUtility::GetAccountsBaseURL()}) {
        const std::string host = HostOf(base);
        // A null context or an empty host is skipped, and the other host is still tried.
        if (context && !host.empty())
            allow(context, certificate, host.c_str());
    }
    unref(certificate);
}
