#pragma once
// The WebView2 runtime that the cloud pages run on, as a dependency package: either a
// runtime registered by Microsoft's own installer (value "pv" under its EdgeUpdate client
// key, in the machine or the user registry), which serves unless the release service forces
// an update, or the maker's fixed-version runtime (catalogue product id "10001424"; machine
// key Brennholt\WebView2, value "Version"), installed and updated as a package.
//
// One process-wide record, built on first use (normally by the dependency thread) with the
// release service's record and the update decision of this run; the state queries re-read
// the registry. Used by the dependency thread while it runs, by the UI thread afterwards.
#include "DependencyPackage.h"

extern const char* const kJIVWebView2ProductId;      // "10001424"
extern const wchar_t* const kJIVWebView2VersionKey;  // Brennholt\WebView2
// Microsoft's runtime: the client key in the machine (32-bit view) and the user registry.
extern const wchar_t* const kMicrosoftWebView2MachineKey;
extern const wchar_t* const kMicrosoftWebView2UserKey;

class WebView2Impl : public DependencyPackageRecord {
public:
    // The record; the first call reads Microsoft's runtime (InitMicrosoftWebView2Data) and
    // asks the release service (InitJIVWebView2Data).
    static WebView2Impl& GetInstance();

    // Installed at once when Microsoft's runtime serves; otherwise the maker's runtime's
    // DependencyState from the registry as it is now.
    static int GetInstallState();
    // InstallUpdateWebView2 on the record.
    static bool InstallWebView2();

    // Installs or updates the maker's runtime when needed; true when a runtime is in place
    // afterwards.
    bool InstallUpdateWebView2();

    // ---- the steps
    void InitJIVWebView2Data();
    void InitJIVWebView2Version();
    void InitMicrosoftWebView2Data();
    void SetData();
    void DownloadWebView2FromNurv();
    void InstallWebView2FromNurv();

    bool m_systemRuntimePresent = false;  // Microsoft's runtime is registered with a real version
    bool m_forcedUpdate = false;          // the release service marks the package FORCE_UPDATE=1

private:
    WebView2Impl();
};
