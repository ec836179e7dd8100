#pragma once
// The product model: the records that carry what the program knows about installable
// packages from the update check to the windows, the download thread and the installer.
//
// All records are value types. A Product is copied into the check result, and the result
// into the event that carries it. Copies of a Product share its linked patch record,
// which is released with the last of them, on whatever thread that happens.
//
// Sharing between threads: the window shows the products of its current result while the
// download and installer threads update some of their fields (download state, download
// folder, workflow, installed versions, patch kind, launch data, module registry path,
// dependent product, install state). Those fields are atomics or texts behind a small
// lock, so a read on one thread never meets half a write on another. Everything else is
// filled by the update check before the result is handed over and only read afterwards.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <wx/arrstr.h>
#include <wx/string.h>

#include "CompactText.h"
#include "InstallRefusal.h"
#include "LicenseAgreement.h"
#include "MetadataSignature.h"
#include "SharedField.h"
#include "WEJIds.h"

// What the update check decided for a product.
enum ProductWorkflow {
    WORKFLOW_UP_TO_DATE = 0,
    WORKFLOW_INSTALL = 1,  // not installed
    WORKFLOW_UPDATE = 2,   // update available
};

// The OPERATION of a queued package event.
enum PackageOperation {
    OPERATION_INSTALL = 1,  // install or update from the download folder
    OPERATION_UNINSTALL = 2,
};

// Restart asked for by the installer; within one installer run it only rises.
enum RestartLevel {
    RESTART_NONE = 0,
    RESTART_REQUESTED = 1,
    RESTART_FORCED = 2,
};

// Result of one package download: 0, a positive curl exit code, or one of these.
enum DownloadStatus {
    DOWNLOAD_STATUS_SUCCESS = 0,
    DOWNLOAD_STATUS_CANCELLED = -1,
    DOWNLOAD_STATUS_PAUSED = -2,
    DOWNLOAD_STATUS_STALLED = -3,
    DOWNLOAD_STATUS_PAUSED_FOR_EXIT = -4,
};
// curl's exit code for a partial file; also reported when the digest does not match.
constexpr int kDownloadStatusCorrupted = 18;

// Download state kept on the Product while the window and the download thread act on it.
enum ProductDownloadState {
    DOWNLOAD_STATE_NONE = 0,
    DOWNLOAD_STATE_DOWNLOADING = 1,
    DOWNLOAD_STATE_PAUSED = 2,
    DOWNLOAD_STATE_CANCELLED = 3,
    DOWNLOAD_STATE_DOWNLOADED = 4,  // complete and kept: the download thread skips it
    DOWNLOAD_STATE_FAILED = 5,      // waiting for the retry timer
};

// Outcome of the last install or uninstall of a product, set by the window.
enum ProductInstallState {
    INSTALL_STATE_NONE = 0,
    INSTALL_STATE_SUCCEEDED = 2,
    INSTALL_STATE_FAILED = 3,
};

// How the process was started (command line).
enum LaunchMode {
    LAUNCH_NORMAL = 0,
    LAUNCH_AT_LOGIN = 1,
    LAUNCH_BY_RUZ = 2,
    LAUNCH_BY_RUZ_SILENT = 3,
    LAUNCH_FOR_ID = 4,
    LAUNCH_AFTER_SELF_UPDATE = 5,
};

// Display state of a product row; 2 is not used.
enum RowOperationState {
    ROW_STATE_IDLE = 0,
    ROW_STATE_BUSY = 1,
    ROW_STATE_WAITING = 3,
};

// Kind of each description item, in the order the items arrived.
enum InfoItemKind {
    INFO_ITEM_HEADING = 0,
    INFO_ITEM_SHORT_DESCRIPTION = 1,
    INFO_ITEM_HIGHLIGHT = 2,
    INFO_ITEM_HEADING_LINK = 3,
    INFO_ITEM_SHORT_DESCRIPTION_LINK = 4,
    INFO_ITEM_HIGHLIGHT_LINK = 5,
};

// Kind of the installed patch version.
enum InstalledPatchKind {
    PATCH_KIND_SERVICE_PACK = 0,  // sp_version
    PATCH_KIND_UPDATE = 1,        // du_version
    PATCH_KIND_NONE = 2,
};

// Bits of the notify update flags.
enum NotifyUpdateFlag {
    NOTIFY_FLAG_MAJOR = 1,
    NOTIFY_FLAG_MINOR = 2,
    NOTIFY_FLAG_BUILD = 4,
    NOTIFY_FLAG_DISABLE = 8,
};

// What a download thread reports at its end (DownloadOutcome.h turns it into one cause).
struct DownloadReport {
    int status = 0;             // the DownloadStatus: 0, a curl exit code or a negative status
    int httpStatus = 0;         // the last HTTP answer's status, 0 when none came
    bool digestFailed = false;  // the file was whole but did not match the record's md5
    int64_t bytesKept = 0;      // bytes of the package file on disk afterwards
    int64_t bytesMissing = -1;  // of the package still to come; -1 when its size is not known
    wxString folder;            // the folder the package file is written to
    // Signed metadata the download refused (status kDownloadStatusRejected): why, and whose it
    // was (the package's offer, its definition); None when nothing signed was refused.
    MetadataRefusal refusal = MetadataRefusal::None;
    MetadataRole refusedRole = MetadataRole::Package;
    wxString refusalDetail;  // what more the cause says (until when the offer was valid); may be empty

    bool operator==(const DownloadReport& other) const
    {
        return status == other.status && httpStatus == other.httpStatus && digestFailed == other.digestFailed &&
               bytesKept == other.bytesKept && bytesMissing == other.bytesMissing && folder == other.folder &&
               refusal == other.refusal && refusedRole == other.refusedRole && refusalDetail == other.refusalDetail;
    }
};

// Payload of the package events and element of the pending-operation queue. Which fields an
// event fills is listed with its id in WEJIds.h; the others keep their defaults.
struct PackageEventData {
    int packageId = 0;         // 0: none (no package has it)
    int status = 0;            // install status 0 or -1; a download's DownloadStatus
    int operation = 0;         // a PackageOperation, 0 before it is queued
    int restart = 0;           // 1: the operation left a restart waiting
    int workflow = 0;          // a ProductWorkflow (install requests)
    bool majorUpdate = false;  // the update changes the major version
    bool patch = false;        // the update installs the linked patch
    bool deletePreferences = false;
    DownloadReport download;  // ID_DOWNLOAD_COMPLETED
    // ID_INSTALL_STATUS: why the installation was refused before it ran, and the cause as a
    // user reads it (empty when not refused).
    InstallRefusal refusal = InstallRefusal::None;
    wxString refusalCause;

    // Queue entries are compared whole: the window queues an operation only once.
    bool operator==(const PackageEventData& other) const
    {
        return packageId == other.packageId && status == other.status && operation == other.operation &&
               restart == other.restart && workflow == other.workflow && majorUpdate == other.majorUpdate &&
               patch == other.patch && deletePreferences == other.deletePreferences && download == other.download &&
               refusal == other.refusal && refusalCause == other.refusalCause;
    }
    bool operator!=(const PackageEventData& other) const { return !(*this == other); }
};

// Payload of ID_DOWNLOAD_PROGRESS and ID_INSTALL_PROGRESS: one package's progress; the text
// that goes with it is the event's string.
struct ProgressEventData {
    int packageId = 0;
    int percent = 0;  // -1: not known
};

// Payload of ID_INSTALL_COMPLETED: how the installer's queue ended; its error text is the
// event's string.
struct InstallQueueEventData {
    int restartLevel = RESTART_NONE;  // a RestartLevel
    bool succeeded = true;            // no operation failed
};

using StringMap = std::map<wxString, wxString>;

// The typed end of a download (DownloadOutcome.h); an update check that failed carries one.
enum class DownloadOutcome : int;

// One program to run from a package definition.
struct ExecutableEntry {
    wxString m_path;
    wxArrayString m_parameters;
};

// One file or folder to copy from the extracted package.
struct CopyEntry {
    wxString m_source;
    wxString m_destination;
};

// One value to write under the package key.
struct RegistryEntry {
    wxString m_name;
    wxString m_data;
};

// The parsed package definition ("config.xml") of one package for this machine.
struct InstallationDetails {
    wxString m_extractFolder;             // not empty: the package extracts itself first
    int m_systemRestart = RESTART_NONE;   // restart asked for by the package
    wxString m_targetPath;                // environment references not yet expanded
    wxString m_installedBy = wxS("VYX");  // written as installedBy
    bool m_writeVersionRegistry = false;
    wxArrayString m_preinstallCommands;
    wxArrayString m_postinstallCommands;
    std::vector<ExecutableEntry> m_executables;
    std::vector<CopyEntry> m_copies;
    std::vector<RegistryEntry> m_registryEntries;
    StringMap m_installerFlags;  // children of installer_flags by name
};

// One installable package: a catalogue product, the manager itself, or a package found
// only in the registry.
class Product {
public:
    Product() = default;

    // Splits a version at "." and appends the parts: inner and leading empty parts are
    // kept, trailing dots add nothing, an empty text adds nothing.
    static void SplitVersion(const wxString& version, wxArrayString& parts);

    // --- names and identifiers
    wxString GetDisplayName() const { return m_displayName; }
    void SetDisplayName(const wxString& v) { m_displayName = v; }
    wxString GetProductId() const { return m_productId; }
    void SetProductId(const wxString& v) { m_productId = v; }
    wxString GetGuid() const { return m_guid; }
    void SetGuid(const wxString& v) { m_guid = v; }
    wxString GetShortName() const { return m_shortName; }
    void SetShortName(const wxString& v) { m_shortName = v; }
    // For the walks of every product at a check's end: neither reads the name out.
    bool HasShortName() const { return !m_shortName.empty(); }
    bool ShortNameIs(const wxString& name) const { return m_shortName.Equals(name); }
    wxString GetName() const { return m_name; }
    void SetName(const wxString& v) { m_name = v; }
    int GetPackageId() const { return m_packageId.Get(); }
    void SetPackageId(int v) { m_packageId.Set(v); }
    wxString GetModuleLocalizedName() const { return m_moduleLocalizedName; }
    void SetModuleLocalizedName(const wxString& v) { m_moduleLocalizedName = v; }
    wxString GetModuleStandardName() const { return m_moduleStandardName; }
    void SetModuleStandardName(const wxString& v) { m_moduleStandardName = v; }
    wxString GetModuleRegistryPath() const { return m_moduleRegistryPath.Get(); }
    void SetModuleRegistryPath(const wxString& v) { m_moduleRegistryPath.Set(v); }
    wxString GetProductCode() const { return m_productCode; }
    void SetProductCode(const wxString& v) { m_productCode = v; }
    // Package key of an installed patch: short name + "DU" (differential) or "SP".
    wxString GetPatchShortName() const;

    // --- package data; the getters marked (patch) answer from the linked patch record
    // while the has-patch flag is set
    wxString GetMd5() const;  // (patch)
    void SetMd5(const wxString& v) { m_md5 = v; }
    wxString GetSize() const;  // (patch)
    void SetSize(const wxString& v) { m_size = v; }
    // The package's SHA-256 from its signed envelope (empty: none given) and the key id
    // that signed the offer (empty: unsigned); see MetadataSignature.h.
    wxString GetSha256() const;  // (patch)
    void SetSha256(const wxString& v) { m_sha256 = v; }
    wxString GetOfferSignedBy() const;  // (patch)
    void SetOfferSignedBy(const wxString& v) { m_offerSignedBy = v; }
    // The SHA-256 of the package definition that the offer's envelope names (empty: none);
    // with signatures required the download takes no other "config.xml".
    wxString GetSignedDefinitionSha256() const;  // (patch)
    void SetSignedDefinitionSha256(const wxString& v) { m_signedDefinitionSha256 = v; }
    // Until when the signed offer backs a download, seconds since 1970: the earlier of its
    // record's envelope's expiry and that of the catalogue that listed it (0: no bound, an
    // unsigned offer). No download starts from an offer past it.
    int64_t GetOfferExpires() const;  // (patch)
    void SetOfferExpires(int64_t v) { m_offerExpires = v; }
    wxString GetUrl() const;  // (patch)
    void SetUrl(const wxString& v) { m_url = v; }
    wxString GetConfigUrl() const;  // (patch)
    void SetConfigUrl(const wxString& v) { m_configUrl = v; }
    wxString GetPackageFileName() const;  // (patch)
    void SetPackageFileName(const wxString& v) { m_packageFileName = v; }
    wxString GetReleaseNotesUrl() const;  // (patch)
    void SetReleaseNotesUrl(const wxString& v) { m_releaseNotesUrl = v; }
    bool IsReleaseNotesUrlDisabled() const { return m_releaseNotesUrlDisabled; }
    void SetReleaseNotesUrlDisabled(bool v) { m_releaseNotesUrlDisabled = v; }

    // --- versions
    wxString GetVersionPath() const { return m_versionPath; }
    void SetVersionPath(const wxString& v) { m_versionPath = v; }
    wxString GetInstalledVersion() const { return m_installedVersion.Get(); }
    bool HasInstalledVersion() const { return !m_installedVersion.IsEmpty(); }
    void SetInstalledVersion(const wxString& v) { m_installedVersion.Set(v); }
    wxString GetAvailableVersion() const { return m_availableVersion; }
    void SetAvailableVersion(const wxString& v) { m_availableVersion = v; }
    wxString GetInstalledPatchVersion() const { return m_installedPatchVersion.Get(); }
    void SetInstalledPatchVersion(const wxString& v) { m_installedPatchVersion.Set(v); }
    wxString GetAvailablePatchVersion() const { return m_availablePatchVersion.Get(); }
    void SetAvailablePatchVersion(const wxString& v) { m_availablePatchVersion.Set(v); }
    void SetSpVersion(const wxString& v) { m_spVersion = v; }
    int GetInstalledPatchKind() const { return m_installedPatchKind.Get(); }
    void SetInstalledPatchKind(int v) { m_installedPatchKind.Set(v); }
    // Versions as shown to users ("SP" is translated).
    wxString GetInstalledVersionText() const;
    wxString GetAvailableVersionText() const;
    // Classification of the available version against the installed one.
    bool IsMajorUpdate() const;
    bool IsMinorUpdate() const;
    bool IsBuildUpdate() const;

    // --- state that the window and the worker threads change
    int GetWorkflow() const { return m_workflow.Get(); }
    void SetWorkflow(int v) { m_workflow.Set(v); }
    int GetDownloadState() const { return m_downloadState.Get(); }
    void SetDownloadState(int v) { m_downloadState.Set(v); }
    int GetInstallState() const { return m_installState.Get(); }
    void SetInstallState(int v) { m_installState.Set(v); }
    wxString GetDownloadFolder() const { return m_downloadFolder.Get(); }
    void SetDownloadFolder(const wxString& v) { m_downloadFolder.Set(v); }
    // The SHA-256 of "config.xml" as its download took it (the signed envelope's when
    // signatures are required): the installation runs only a definition with these bytes.
    // Empty: no definition came with the download.
    wxString GetDefinitionSha256() const { return m_definitionSha256.Get(); }
    void SetDefinitionSha256(const wxString& v) { m_definitionSha256.Set(v); }
    bool IsRowCreated() const { return m_rowCreated.Get(); }
    void SetRowCreated(bool v) { m_rowCreated.Set(v); }
    // An administrator holds the product at this version (HoldPolicy.h); empty: not held.
    bool IsHeld() const { return !m_heldVersion.empty(); }
    wxString GetHeldVersion() const { return m_heldVersion; }
    void SetHeldVersion(const wxString& v) { m_heldVersion = v; }

    // --- launch and relations
    wxString GetIconPath() const { return m_iconPath; }
    void SetIconPath(const wxString& v) { m_iconPath = v; }
    wxString GetLaunchPath() const { return m_launchPath.Get(); }
    void SetLaunchPath(const wxString& v) { m_launchPath.Set(v); }
    wxString GetLaunchArgument() const { return m_launchArgument.Get(); }
    void SetLaunchArgument(const wxString& v) { m_launchArgument.Set(v); }
    wxString GetDependentProduct() const { return m_dependentProduct.Get(); }
    void SetDependentProduct(const wxString& v) { m_dependentProduct.Set(v); }
    wxString GetRequiredProduct() const { return m_requiredProduct; }
    void SetRequiredProduct(const wxString& v) { m_requiredProduct = v; }

    // --- patch link
    bool HasPatch() const { return m_hasPatch.Get(); }
    void SetHasPatch(bool v) { m_hasPatch.Set(v); }
    bool IsDifferentialPatch() const { return m_differentialPatch; }
    void SetDifferentialPatch(bool v) { m_differentialPatch = v; }
    std::shared_ptr<const Product> GetLinkedPatch() const { return m_linkedPatch; }
    // Links the patch record (shared with every copy of this record) and sets the flag.
    void SetLinkedPatch(const Product& patch);

    // --- flags and module settings
    bool IsUiVisible() const { return m_uiVisible; }
    void SetUiVisible(bool v) { m_uiVisible = v; }
    bool GetNotifyCleanInstall() const { return m_notifyCleanInstall; }
    void SetNotifyCleanInstall(bool v) { m_notifyCleanInstall = v; }
    bool CanUninstallSeparately() const { return m_uninstallSeparately; }
    void SetUninstallSeparately(bool v) { m_uninstallSeparately = v; }
    int GetSkipForceUpdate() const { return m_skipForceUpdate; }
    void SetSkipForceUpdate(int v) { m_skipForceUpdate = v; }
    int GetForceUpdate() const { return m_forceUpdate; }
    void SetForceUpdate(int v) { m_forceUpdate = v; }
    bool IsNotificationDisabled() const { return m_notificationDisabled != 0; }
    void SetNotificationDisabled(int v) { m_notificationDisabled = v; }
    int GetNotifyUpdateFlags() const { return m_notifyUpdateFlags; }
    // Adds the bits named in the text; never clears one.
    void SetNotifyUpdateFlags(const wxString& text);
    wxString GetEulaNewVersion() const { return m_eulaNewVersion; }
    void SetEulaNewVersion(const wxString& v) { m_eulaNewVersion = v; }
    wxString GetEulaProductId() const { return m_eulaProductId; }
    void SetEulaProductId(const wxString& v) { m_eulaProductId = v; }
    wxString GetDisableUpdate() const { return m_disableUpdate; }
    void SetDisableUpdate(const wxString& v) { m_disableUpdate = v; }
    wxString GetAddCmdArgs() const { return m_addCmdArgs; }
    void SetAddCmdArgs(const wxString& v) { m_addCmdArgs = v; }
    wxString GetUpdateCmdArgs() const { return m_updateCmdArgs; }
    void SetUpdateCmdArgs(const wxString& v) { m_updateCmdArgs = v; }
    bool GetInstallHelperTool() const { return m_installHelperTool; }
    void SetInstallHelperTool(bool v) { m_installHelperTool = v; }
    bool GetQivInstall() const { return m_qivInstall; }
    void SetQivInstall(bool v) { m_qivInstall = v; }
    // The open-source licence link the record names; it reaches the preferences only once
    // the record is accepted (ApplyAcceptedRecordLinks).
    wxString GetOpenSourceLicenseLink() const { return m_openSourceLicenseLink; }
    void SetOpenSourceLicenseLink(const wxString& v) { m_openSourceLicenseLink = v; }
    int IsExtension() const { return m_extension; }
    void SetExtension(int v) { m_extension = v; }

    // --- description texts (each setter also records the item's kind in order)
    wxString GetInfoHeading() const { return m_infoHeading; }
    void SetInfoHeading(const wxString& v);
    wxArrayString GetInfoShortDescriptions() const { return TextArray(m_infoShortDescriptions); }
    void AddInfoShortDescription(const wxString& v);
    wxArrayString GetInfoHighlights() const { return TextArray(m_infoHighlights); }
    void AddInfoHighlight(const wxString& v);
    wxString GetInfoHeadingLink() const { return m_infoHeadingLink; }
    void SetInfoHeadingLink(const wxString& v);
    wxArrayString GetInfoShortDescriptionLinks() const { return TextArray(m_infoShortDescriptionLinks); }
    void AddInfoShortDescriptionLink(const wxString& v);
    wxArrayString GetInfoHighlightLinks() const { return TextArray(m_infoHighlightLinks); }
    void AddInfoHighlightLink(const wxString& v);
    const std::vector<int>& GetInfoItemOrder() const { return m_infoItemOrder; }

    StringMap GetAdditionalInfo() const { return m_additionalInfo; }
    void SetAdditionalInfo(const wxString& key, const wxString& value) { m_additionalInfo[key] = value; }

    // Fills the derived fields after the product's update-record query (package file
    // name, a fresh package id, name defaults). Defined with the release-service queries.
    void CompleteProductInfo(const wxString& codebase);

    // Read directly by the windows: the kinds of the description items in arrival order,
    // and the linked patch (meaningful while HasPatch()).
    std::vector<int> m_infoItemOrder;
    std::shared_ptr<const Product> m_linkedPatch;

    // The parsed package definition; filled by the package-definition parser and read by
    // the installation steps on the installer thread. Only a record being installed holds
    // one: a record without one reads as the defaults, and editing makes it.
    InstallationDetails GetInstallationDetails() const;
    InstallationDetails& EditInstallationDetails();
    bool HasInstallationDetails() const { return m_installationDetails.Get() != nullptr; }

private:
    // The description texts as the library's array, made when asked for.
    static wxArrayString TextArray(const std::vector<CompactText>& texts);

    // A check holds thousands of records and none of them carries a package definition:
    // it is kept apart, and a copy of the record copies it.
    class DetailsHolder {
    public:
        DetailsHolder() = default;
        DetailsHolder(const DetailsHolder& other) : m_details(Copy(other)) {}
        DetailsHolder& operator=(const DetailsHolder& other)
        {
            if (this != &other)
                m_details = Copy(other);
            return *this;
        }
        DetailsHolder(DetailsHolder&&) noexcept = default;
        DetailsHolder& operator=(DetailsHolder&&) noexcept = default;

        const InstallationDetails* Get() const { return m_details.get(); }
        InstallationDetails& Edit()
        {
            if (!m_details)
                m_details = std::make_unique<InstallationDetails>();
            return *m_details;
        }

    private:
        static std::unique_ptr<InstallationDetails> Copy(const DetailsHolder& other)
        {
            return other.m_details ? std::make_unique<InstallationDetails>(*other.m_details) : nullptr;
        }
        std::unique_ptr<InstallationDetails> m_details;
    };

    DetailsHolder m_installationDetails;
    CompactText m_displayName;
    CompactText m_md5;
    CompactText m_size;
    CompactText m_sha256;
    CompactText m_offerSignedBy;
    CompactText m_signedDefinitionSha256;
    int64_t m_offerExpires = 0;
    CompactText m_url;
    CompactText m_configUrl;
    CompactText m_packageFileName;
    bool m_releaseNotesUrlDisabled = false;
    CompactText m_releaseNotesUrl;
    bool m_uiVisible = true;
    CompactText m_productId;
    CompactText m_guid;
    CompactText m_shortName;
    CompactText m_name;
    CompactText m_infoHeading;
    std::vector<CompactText> m_infoShortDescriptions;
    std::vector<CompactText> m_infoHighlights;
    CompactText m_infoHeadingLink;
    std::vector<CompactText> m_infoShortDescriptionLinks;
    std::vector<CompactText> m_infoHighlightLinks;
    CompactText m_versionPath;
    GuardedText m_installedVersion;
    CompactText m_availableVersion;
    GuardedText m_installedPatchVersion;
    GuardedText m_availablePatchVersion;
    CompactText m_spVersion;
    AtomicField<int> m_packageId{0};
    AtomicField<int> m_workflow{WORKFLOW_UP_TO_DATE};
    CompactText m_heldVersion;
    AtomicField<int> m_downloadState{DOWNLOAD_STATE_NONE};
    GuardedText m_downloadFolder;
    GuardedText m_definitionSha256;
    CompactText m_iconPath;
    AtomicField<bool> m_hasPatch{false};
    bool m_notifyCleanInstall = false;
    GuardedText m_launchPath;
    GuardedText m_dependentProduct;
    bool m_differentialPatch = false;
    bool m_uninstallSeparately = false;
    AtomicField<bool> m_rowCreated{false};
    int m_skipForceUpdate = 0;
    int m_forceUpdate = 0;
    int m_notificationDisabled = 0;
    int m_notifyUpdateFlags = 0;
    CompactText m_moduleLocalizedName;
    CompactText m_moduleStandardName;
    GuardedText m_moduleRegistryPath;
    CompactText m_eulaNewVersion;
    CompactText m_eulaProductId;
    GuardedText m_launchArgument;
    CompactText m_disableUpdate;
    CompactText m_requiredProduct;
    CompactText m_addCmdArgs;
    CompactText m_updateCmdArgs;
    AtomicField<int> m_installedPatchKind{PATCH_KIND_NONE};
    bool m_installHelperTool = false;
    bool m_qivInstall = false;
    CompactText m_openSourceLicenseLink;
    CompactText m_productCode;
    int m_extension = 0;
    StringMap m_additionalInfo;
    AtomicField<int> m_installState{INSTALL_STATE_NONE};
};

// One compatible product (or patch) element of "ProductMaster.xml".
struct ProductMasterNode {
    ProductMasterNode() = default;
    ProductMasterNode(const ProductMasterNode&) = default;
    ProductMasterNode& operator=(const ProductMasterNode&) = default;
    // The library's strings have no move of their own: a list of nodes that grows would
    // copy every text of every node. Moving swaps them instead.
    ProductMasterNode(ProductMasterNode&& other) noexcept { Swap(other); }
    ProductMasterNode& operator=(ProductMasterNode&& other) noexcept
    {
        Swap(other);
        return *this;
    }
    void Swap(ProductMasterNode& other) noexcept
    {
        m_id.swap(other.m_id);
        m_installedVersion.swap(other.m_installedVersion);
        m_iconPath.swap(other.m_iconPath);
        m_iconSha256.swap(other.m_iconSha256);
        std::swap(m_uiVisible, other.m_uiVisible);
        std::swap(m_isPatch, other.m_isPatch);
        std::swap(m_differentialPatch, other.m_differentialPatch);
        m_parentProduct.swap(other.m_parentProduct);
        m_versionPath.swap(other.m_versionPath);
        m_dependentProduct.swap(other.m_dependentProduct);
        std::swap(m_extension, other.m_extension);
    }

    wxString m_id;
    wxString m_installedVersion;  // empty: not installed
    wxString m_iconPath;
    wxString m_iconSha256;  // the SHA-256 the catalogue gives for the icon (hex), empty when none
    bool m_uiVisible = true;
    bool m_isPatch = false;
    bool m_differentialPatch = false;
    wxString m_parentProduct;  // short name of the product a patch belongs to
    wxString m_versionPath;
    wxString m_dependentProduct;
    int m_extension = 0;
};

// Products of one check, oldest first. A deque, so that rows and threads can keep
// pointers to records while the check appends more.
using ProductList = std::deque<Product>;

// The outcome of one update check.
class UpdateCheckResult {
public:
    // Check time marker until the check ends (the GUI library's invalid date-time).
    static constexpr int64_t kInvalidTime = INT64_MIN;

    enum State {
        STATE_NOTHING_TO_DO = 0,      // also after a failed check
        STATE_UPDATES_AVAILABLE = 1,  // a product other than the manager has an update
        STATE_NOTHING_INSTALLED = 2,  // no product other than the manager is installed
    };

    int64_t GetCheckTime() const { return m_checkTime; }
    void SetCheckTime(int64_t millisecondsSince1970) { m_checkTime = millisecondsSince1970; }
    bool IsCheckTimeValid() const { return m_checkTime != kInvalidTime; }

    ProductList& GetProducts() { return m_products; }
    const ProductList& GetProducts() const { return m_products; }
    Product& AddProduct(const Product& product);
    Product* FindProductByPackageId(int packageId);
    const Product* FindProductByPackageId(int packageId) const;
    Product* FindProductByShortName(const wxString& shortName);

    int GetState() const { return m_state; }
    void SetState(int state) { m_state = state; }
    wxString GetEulaNewVersion() const { return m_eulaNewVersion; }
    void SetEulaNewVersion(const wxString& v) { m_eulaNewVersion = v; }
    wxString GetEulaProductId() const { return m_eulaProductId; }
    void SetEulaProductId(const wxString& v) { m_eulaProductId = v; }
    // The catalogue's licence text this check refused (none: not refused).
    const LicenseTextRefusal& GetLicenseTextRefusal() const { return m_licenseTextRefusal; }
    void SetLicenseTextRefusal(const LicenseTextRefusal& v) { m_licenseTextRefusal = v; }
    bool GetQivInstall() const { return m_qivInstall; }
    void SetQivInstall(bool v) { m_qivInstall = v; }
    // The catalogue was not fetched because the server's certificate was not accepted.
    bool HasCertificateProblem() const { return m_certificateProblem; }
    void SetCertificateProblem(bool v) { m_certificateProblem = v; }
    // Why a failed check failed, as the fetch and the reading of its catalogue ended (Done
    // when it did not fail, or no cause is known); CheckFailureOf (DownloadOutcome.h) reads it.
    DownloadOutcome GetFailure() const { return m_failure; }
    void SetFailure(DownloadOutcome failure) { m_failure = failure; }
    // The catalogue came but one of its reading's guards refused it: which one and why
    // ("size limit: the file is larger than 160 MiB"); empty otherwise. The check failed,
    // and not for the network.
    const wxString& GetCatalogueRefusal() const { return m_catalogueRefusal; }
    void SetCatalogueRefusal(const wxString& reason) { m_catalogueRefusal = reason; }
    // The signed state of the catalogue in use, and why a fetched one was refused.
    const CatalogueTrust& GetCatalogueTrust() const { return m_catalogueTrust; }
    void SetCatalogueTrust(const CatalogueTrust& v) { m_catalogueTrust = v; }
    // Offers whose update record was refused for its signature: they are not offered.
    struct RefusedOffer {
        wxString productId;  // the catalogue's product id
        MetadataRefusal refusal = MetadataRefusal::None;
        wxString detail;  // what more the cause says (the serial kept); may be empty
        // The short name the refused record claims: only to tell a user who asks for the
        // product by it why nothing is offered; never acted on.
        wxString claimedShortName;
    };
    const std::vector<RefusedOffer>& GetRefusedOffers() const { return m_refusedOffers; }
    void AddRefusedOffer(const RefusedOffer& v) { m_refusedOffers.push_back(v); }
    // The refused offer a user's id names (its product id or the short name its record
    // claims, case ignored); null when none does.
    const RefusedOffer* FindRefusedOffer(const wxString& id) const;
    // One refused offer in words.
    static wxString DescribeRefusedOffer(const RefusedOffer& offer);
    // Every refusal of this check in words (catalogue and offers); empty when none.
    wxString DescribeRefusals() const;

private:
    int64_t m_checkTime = kInvalidTime;
    ProductList m_products;
    int m_state = STATE_NOTHING_TO_DO;
    wxString m_eulaNewVersion;
    wxString m_eulaProductId;
    LicenseTextRefusal m_licenseTextRefusal;
    bool m_qivInstall = false;
    bool m_certificateProblem = false;
    DownloadOutcome m_failure{};
    wxString m_catalogueRefusal;
    CatalogueTrust m_catalogueTrust;
    std::vector<RefusedOffer> m_refusedOffers;
};

// One processed package as the installer records it for the installation report.
struct InstallReportEntry {
    wxString m_shortName;
    wxString m_packageKey;  // short name, or the patch short name for a patch
    wxString m_moduleStandardName;
    wxString m_version;  // available version, or available patch version
    wxString m_status;
    bool m_patchIsUpdate = false;  // installed the linked patch while patch kind was 1
};
