#pragma once
// What the two dependency packages of the cloud features (the cloud connector and the
// maker's fixed-version WebView2 runtime) have in common: the state the program reports
// for them, and the record that knows a package's update record from the release service,
// its installed version and whether it must be installed, and that downloads and installs
// it through the engine's operations (OperationsRunner), as every product is: its offer is
// checked like every product's (OfferSignature.h), its download judged (JudgeDownload).
//
// The records are process-wide singletons (KOLPServiceImpl, WebView2Impl) used by the
// dependency thread while it runs and by the UI thread only afterwards; they hold no lock.
#include <memory>
#include <optional>
#include <vector>

#include <wx/string.h>

#include "DownloadOutcome.h"
#include "MetadataSignature.h"

class OperationsRunner;
class Product;

// Result of the state queries and of the whole dependency installation; the int value of
// ID_INSTALL_DEPENDENCIES.
struct DependencyState {
    enum : int {
        NotInstalled = 0,        // not installed, not current, or the installation failed
        Installed = 1,           // installed and current
        ServiceUnreachable = 2,  // the release service gave no update record for the package
    };
};

// Why a dependency package was not installed for what the release service offered: its
// update record refused for its signature, or its download not verified as the package
// signed. Decided on the dependency thread; the window tells it with its dependency error.
struct DependencyRefusal {
    wxString productId;                              // the package's catalogue product id
    MetadataRefusal record = MetadataRefusal::None;  // the record's refusal; None: the record was taken
    DownloadVerdict download;                        // with the record taken: the download's verdict
};
// One sentence each, one line per package: which package, and why it was refused.
wxString DescribeDependencyRefusals(const std::vector<DependencyRefusal>& refusals);

// The log texts and keys that tell the two packages apart.
struct DependencyPackageTexts {
    const char* productId;              // catalogue product id of the package
    const wchar_t* versionKey;          // machine key that holds "Version"
    const char* versionInstalledLog;    // + the installed version
    const char* versionMissingLog;      // when the version key is missing; null: nothing
    const char* updateLog;              // + the installed version, when an update is required
    const char* installedLog;           // + the installed flag (SetData)
    const char* updateRequiredLog;      // + the update-required flag (SetData)
    const char* downloadAndInstallLog;  // before the download
    const char* downloadedLog;          // after the download thread
    const char* packageInstalledLog;    // after the installer thread
};

// One dependency package as the release service describes it and the registry shows it.
class DependencyPackageRecord {
public:
    explicit DependencyPackageRecord(const DependencyPackageTexts& texts);
    virtual ~DependencyPackageRecord();
    DependencyPackageRecord(const DependencyPackageRecord&) = delete;
    DependencyPackageRecord& operator=(const DependencyPackageRecord&) = delete;

    // The package's record (owned; replaced at each initialisation, never null afterwards).
    std::unique_ptr<Product> m_product;
    wxString m_installedVersion;  // "Version" of the package's key; empty until one was read
    wxString m_updateArgs;        // the update command arguments, kept when an update is required
    bool m_serviceUnreachable = false;
    bool m_infoAvailable = false;
    bool m_installed = false;  // result of SetData
    bool m_updateRequired = false;
    // Why the record was refused (its envelope); None when it was taken or none came.
    MetadataRefusal m_refusal = MetadataRefusal::None;

    // The refusal of this run's record or download, when one was refused; a download that
    // failed for the network or the disk is no refusal.
    std::optional<DependencyRefusal> Refusal() const;

protected:
    // Clears the flags, makes a new Product and asks the release service for the package
    // (no codebase, manual, minimum version "0.0.0.0"). No record, or a record whose
    // signature is refused (m_refusal, logged): service unreachable and false. Otherwise info available, the download folder (short name and offered version,
    // other versions removed) and the package file name (after the last "/" of the address).
    bool FetchUpdateRecord();
    // Reads "Version" of the package's key into the installed version; a missing key or
    // value leaves the installed version as it was.
    void ReadInstalledVersion();
    // Sets update required (and keeps the update arguments) when a version is installed
    // and the offered one is newer.
    void DecideUpdate();
    // The installed decision from the registry: both test keys of the module settings
    // (GUID, PRODUCTCODE) exist and a current version is installed.
    void DecideInstalled();
    // Downloads the package through the engine's operations and waits for the verdict.
    void DownloadPackage();
    // Installs it from its "config.xml" through the same operations, only when the
    // download's verdict is to install; the installer checks the digests again.
    void InstallPackage();

    const DependencyPackageTexts& m_texts;

private:
    std::unique_ptr<OperationsRunner> m_operations;  // from the download to the installation
    DownloadVerdict m_downloadVerdict;
    bool m_downloadJudged = false;  // m_downloadVerdict is of a download of this run
};

// True when the key named by a module setting (a path under HKEY_LOCAL_MACHINE\SOFTWARE,
// with or without that prefix; the view chosen by GetHKLMRegistryPath) exists. An empty
// setting names SOFTWARE itself (logged), which exists.
bool DependencyTestKeyExists(const wxString& settingPath);
