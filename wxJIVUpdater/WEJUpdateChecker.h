#pragma once
// One update check on a worker thread of its own. The window creates an UpdateChecker
// with its tray-icon object as target, creates the (detached) thread and runs it; the
// thread asks the release service for the catalogue record, downloads and parses
// "ProductMaster.xml", turns every compatible catalogue product into a Product from its
// update record, adds the manager's own entry and the packages that only the registry
// knows, stores LastUpdateCheck and posts exactly one ID_UPDATE_CHECK_COMPLETED:
//
//   wxThreadEvent, id ID_UPDATE_CHECK_COMPLETED (6056)
//     GetExtraLong(): 0 success, -2 failure (kUpdateCheckFailed)
//     GetInt():       0
//     payload: the finished result, handed over without a copy: the receiver takes it
//              with TakeUpdateCheckResult (the checker keeps none of it)
//
// The thread reads no window state. It writes the preference file, the catalogue file,
// product icons, package download folders and the "EULA_NEW" folder of the user data
// folder. After the event has been posted the thread ends and the GUI library deletes
// the object: nobody may touch it afterwards.
#include <memory>
#include <unordered_map>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "EnvelopeBudget.h"
#include "MetadataSignature.h"
#include "Product.h"

struct ProductMasterRecord;
#include "WorkerThreads.h"

// Check statuses carried in the event's extra long value.
constexpr long kUpdateCheckSucceeded = 0;
constexpr long kUpdateCheckFailed = -2;

// Results of UpdateChecker::DownloadProductMasterFile besides the library's own failure
// statuses (always below 0 here).
constexpr int kCatalogueReady = 1;         // downloaded and parsed (possibly no product)
constexpr int kCatalogueLocked = 0;        // the old file could not be deleted
constexpr int kCatalogueUnavailable = -1;  // library missing, no record or URL, or unreadable file

// Licence-agreement texts offered by the release service: "EULA_NEW" in the user data
// folder, one sub-folder per version, "EULA_<ui language>.txt" in it.
wxString GetEulaNewFolder();
// The file name of the current UI language's text: "EULA_" + GetUILanguage() + ".txt".
wxString GetEulaFileName();
// True when the version text may name a folder: one or more groups of ASCII digits
// separated by single dots ("2025.1", "7"), at most 64 characters; nothing else, so a
// service text can never lead out of the "EULA_NEW" folder. The check drops an offered
// version that fails this (no text is fetched and the result carries none).
bool IsEulaVersionFolderName(const wxString& version);
// Whether the offered text must be fetched: the offered version is newer than the text
// the program carries (kProductRelease) and differs from the accepted one.
bool ShouldFetchEulaText(const wxString& offeredVersion, const wxString& acceptedVersion);
// Removes the current language's file from every version folder of "EULA_NEW" but the kept
// version's, and the folders that are empty afterwards (a folder that keeps other files
// stays; logged).
void RemoveOldEulaTexts(const wxString& eulaFolder, const wxString& fileName, const wxString& keptVersion);

// The payload of ID_UPDATE_CHECK_COMPLETED. The result of a large catalogue runs to tens
// of megabytes, so it is moved into the event and out of it again, never copied: a copy
// of the event (the tray icon passes it on) shares the one result.
using UpdateCheckResultPayload = std::shared_ptr<UpdateCheckResult>;
void SetUpdateCheckResultPayload(wxThreadEvent& event, UpdateCheckResult&& result);
// Moves the result out of the event, which keeps an empty one; an empty result when the
// event carries none.
UpdateCheckResult TakeUpdateCheckResult(const wxThreadEvent& event);

// Calls ReplaceZarnuServerMaskFile when the manager's catalogue entry holds
// check_server_mask = "true".
void CheckServerMask(const StringMap& selfEntry);

class UpdateChecker : public wxThread {
    // Declared first, so that it goes last: the program's end waits for it (WorkerThreads.h).
    RunningWorker m_runningWorker;

public:
    // target receives the event (the window's tray-icon object); automaticCheck is true
    // for checks of the schedule timer; acceptedEulaVersion is the licence-agreement
    // version the user accepted. Constructed on the UI thread.
    UpdateChecker(wxEvtHandler* target, bool automaticCheck, const wxString& acceptedEulaVersion);
    ~UpdateChecker() override;

    // The whole check: builds the result and posts the event.
    void CheckNurvForUpdate();
    // 0 success, -2 failure; fills the result's product list.
    int GetAvailableProductsInfoFromNURV();
    // <user data folder>/ProductMaster.xml
    static wxString GetProductMasterFilePath();
    // The first product of the result list whose short name equals the text (with case);
    // null when none does.
    Product* FindProductByShortName(const wxString& shortName);

    // The catalogue step: catalogue record, licence-agreement text, catalogue download
    // and parse. Returns kCatalogueReady, kCatalogueLocked, kCatalogueUnavailable or the
    // library's failure status (below 0).
    int DownloadProductMasterFile(const wxString& codebase);

    // The manager's own entry of the catalogue: true when it offers a newer version that
    // this machine can run; the product is then filled. Its offer is checked as every
    // product's: with signatures required only with its envelope (its record's, or the
    // entry's when the release service gives no record: ManagerEntryRecordFacts).
    bool GetSelfUpdateInfo(Product& product);
    // Appends a Product for every installed package of the registry that the list does
    // not hold yet, and takes the separate-uninstall setting of the listed packages.
    void AddInstalledStandaloneProducts();

protected:
    ExitCode Entry() override;

private:
    // Appends a copy to the result list and keeps the short-name index up to date.
    Product& AppendProduct(const Product& product);
    // Each subkey of one package root (AddInstalledStandaloneProducts).
    void AddInstalledProductsOfRoot(const wxString& rootPath);
    // Fetches the offered licence-agreement text into "EULA_NEW" (DownloadProductMasterFile).
    void FetchEulaText();
    // The verdict on the licence text fetched: with signatures required its envelope, its
    // version against the catalogue's and its serial against the one kept for its product.
    MetadataVerdict CheckEulaText(const wxString& fetched, const wxString& url, const SignedRecordFacts& record,
                                  bool tooLarge);
    // With signatures required, the version offered is not agreed to without its text: the
    // refusal is told with its cause and no text of that version is left (else nothing).
    void RefuseEulaText(const wxString& target, const MetadataVerdict& verdict);
    // The catalogue's download when signatures are required: fetched beside the last one
    // accepted, checked with its envelope before a byte is parsed, and put in its place
    // only when accepted; a refused one leaves the last accepted one in use.
    int DownloadSignedCatalogue(const ProductMasterRecord& record, const wxString& codebase);
    // The catalogue record's settings: the licence offered (its text fetched) and the
    // install flags.
    void TakeCatalogueSettings(const wxString& settingsText);
    // Removes the catalogue file, trying again while it is locked; false when it stays.
    bool RemoveCatalogueFile(const wxString& path);
    // Parses the catalogue file into the nodes and the manager's own entry.
    // fetchStatus: curl's exit code for the file (0 when it arrived), for the cause of a failure.
    int ParseCatalogueFile(const wxString& path, const wxString& codebase, int fetchStatus = 0);
    // The signature of a product's update record (beside its package); false when the
    // record was refused, which is then noted in the result.
    bool AcceptOfferSignature(Product& product, const wxString& productId, const SignedRecordFacts& record);
    // <package base>/Downloads/assets/icons, asked once per check.
    const wxString& GetIconFolder();

    wxEvtHandler* m_target;  // not owned
    std::vector<ProductMasterNode> m_productMasterNodes;
    StringMap m_selfUpdateEntry;            // the manager's own entry in the same catalogue; empty without one
    UpdateCheckResult* m_result = nullptr;  // owned while the check runs
    bool m_notifyAll = false;
    wxString m_additionalData;
    wxString m_eulaNewVersion;
    wxString m_eulaProductId;
    bool m_qivInstall = false;
    bool m_certificateProblem = false;     // the catalogue's server was refused for its certificate
    DownloadOutcome m_catalogueFailure{};  // how the catalogue's fetch and reading failed
    wxString m_catalogueRefusal;           // which guard refused the catalogue, and why
    wxString m_acceptedEulaVersion;
    bool m_automaticCheck;
    MetadataKeyring m_keyring;  // the settings' keys, read at the start of each check
    // The check's time for signature envelopes, set again at its start.
    EnvelopeBudget m_envelopeBudget{kDefaultEnvelopeBudgetSeconds * 1000};
    CatalogueTrust m_catalogueTrust;

    // First list position of each short name, so that lookups stay cheap however many
    // products and registry packages the check meets.
    std::unordered_map<std::wstring, size_t> m_shortNameIndex;
    wxString m_iconFolder;
    bool m_iconFolderKnown = false;
};
