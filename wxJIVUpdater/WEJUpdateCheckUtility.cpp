/*
 * Builds the AdditionalData text sent with every release-service query and turns the service's
 * answer into a Product or a ProductMasterRecord. The text combines usage-report store values with
 * a scan of the HKLM package keys, and both the installed-products list and the finished text are
 * memoized by the HKLM change stamp, the text also by the store generation. GetUpdateInfo and
 * RetrieveProductMasterRecord call Retrieve with the narrow text, map any non-zero status through
 * FailureResult, let CheckDisableUpdateRule choose a record, copy it out and release the records.
 * The memos are guarded by function-local mutexes, and a zero stamp turns memoizing off.
 */
#include "WEJUpdateCheckUtility.h"

#include <memory>
#include <mutex>
#include <string>

#include <wx/tokenzr.h>

#include "ConfigData.h"
#include "Logger.h"
#include "ModuleSettings.h"
#include "NurvInterface.h"
#include "PreferenceFiles.h"
#include "PrintServerFacts.h"
#include "Product.h"
#include "RegistryAccess.h"
#include "UIConstants.h"
#include "WEJDataReporter.h"
#include "ZarnuServersScanner.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace {

// Adds "<label><value>," when the key exists and holds the value.
void AddRegistryPair(wxString& list, const wxString& keyPath, const wxString& valueName, const wxString& label)
{
    wxString value;
    if (ReadRegistryText(keyPath, valueName, value))
        list << label << value << wxS(",");
}

// Every subkey of one package root, in enumeration order.
void AddPackagePairs(wxString& list, const wxString& root)
{
    platform::RegKey key(root);
    // A root that is absent or has no subkeys adds nothing to the list.
    if (!key.Exists() || !key.HasSubKeys())
        return;
    wxString name;
    long index = 0;
    // GetFirstKey and GetNextKey share name and index as the cursor, and the loop ends when either
    // returns false.
    for (bool more = key.GetFirstKey(name, index); more; more = key.GetNextKey(name, index)) {
        const wxString subkey = root + wxS("\\") + name;
        wxString version, shortName;
        // A subkey lacking version or short_name is skipped whole, its service pack included.
        if (!ReadRegistryText(subkey, wxS("version"), version) ||
            !ReadRegistryText(subkey, wxS("short_name"), shortName))
            continue;
        // Example: short_name "Foo", version "1.2", sp_version "3" appends "foo:1.2,sp_foo:3,".
        const wxString lowerName = shortName.Lower();
        list << lowerName << wxS(":") << version << wxS(",");
        wxString servicePack;
        if (ReadRegistryText(subkey, wxS("sp_version"), servicePack))
            list << wxS("sp_") << lowerName << wxS(":") << servicePack << wxS(",");
    }
}

// Takes its argument by value, so the caller's string keeps its spaces.
wxString Trimmed(wxString text)
{
    text.Trim(true).Trim(false);
    return text;
}

}  // namespace

void ApplyInfoText(Product& product, const wxString& infoText)
{
    // Empty tokens are returned too, but they hold no '=' and are skipped.
    wxStringTokenizer pieces(infoText, wxS("|"), wxTOKEN_RET_EMPTY_ALL);
    while (pieces.HasMoreTokens()) {
        const wxString piece = pieces.GetNextToken();
        const int equals = piece.Find('=');
        if (equals == wxNOT_FOUND)
            continue;
        const wxString key = Trimmed(piece.Left(equals));
        const wxString value = Trimmed(piece.Mid(equals + 1));
        if (key == wxS("INFO_HEADING"))
            product.SetInfoHeading(value);
        else if (key == wxS("INFO_SHORT_DESC"))
            product.AddInfoShortDescription(value);
        else if (key == wxS("INFO_HIGHLIGHT"))
            product.AddInfoHighlight(value);
        else if (key == wxS("INFO_HEADING_LINK"))
            product.SetInfoHeadingLink(value);
        else if (key == wxS("INFO_SHORT_DESC_LINK"))
            product.AddInfoShortDescriptionLink(value);
        else if (key == wxS("INFO_HIGHLIGHT_LINK"))
            product.AddInfoHighlightLink(value);
    }
}

namespace {

void CopyRecordIntoProduct(const NurvUpdateRecord& record, Product& product)
{
    product.SetDisplayName(record.name);
    wxString version = record.version;
    // One leading '-' is dropped: "-2.0" becomes "2.0", while "--2" becomes "-2".
    if (version.StartsWith(wxS("-")))
        version.Remove(0, 1);
    product.SetAvailableVersion(version);
    VYX_LOG(Info) << "SetAvailableVersion= " << version;
    ApplyInfoText(product, record.infoText);
    ParseProductConfigString(record.moduleSettings, product);
    product.SetConfigUrl(record.configUrl);
    product.SetMd5(record.md5);
    product.SetSize(record.size);
    // Only the first URL is used; with none, the product keeps the URL it had.
    if (!record.urls.empty())
        product.SetUrl(record.urls.front());
}

// True when the caller's library and both query exports are there, i.e. a -1 from the
// query is the library's own status rather than a missing library.
bool QueryExportsPresent(NurvCaller caller)
{
    const NurvLibrary& library = GetNurvLibrary(caller);
    // Retrieve reports a missing library with the same value the library may return itself, and
    // this check tells the two apart.
    return library.IsLoaded() && library.Export(NURV_EXPORT_RETRIEVE) && library.Export(NURV_EXPORT_FREE);
}

// A status other than 0 after the last call is a failure: never a count of records.
// The library's status for records it could not read.
constexpr int kNurvStatusBadRecords = 6;

int FailureResult(int status)
{
    // Example: status 6 gives -3, -5 stays -5, and 3 gives kNurvQueryFailed (-2).
    if (status == kNurvStatusBadRecords)
        return kNurvAnswerUnreadable;
    return status < 0 ? status : kNurvQueryFailed;
}

int Retrieve(NurvCaller caller, const wxString& productId, const wxString& codebase,
             const std::string& narrowAdditionalData, NurvUpdateRecords& records)
{
    return RetrieveNurvUpdateInfoNarrowData(caller, productId, GetUILanguage(), codebase, narrowAdditionalData,
                                            GetConfigValue(wxS("PROTOCOL")), GetConfigValue(wxS("TLS_VERSION")),
                                            records);
}

}  // namespace

namespace {

// Everything the list reads is under HKLM, as of one look at the hive file (not one per
// value: a scan reads about ten values for every installed package).
wxString ScanInstalledProducts()
{
    // The scope is held for the whole scan, so every value comes from one look at the hive.
    const platform::RegistryReadScope registryAsOfNow;
    wxString list;
    const wxString velkorinKey = GetHKLMRegistryPath(wxS("Brennholt\\Velkorin5"));
    // The older suite's five pairs are read only when its key exists.
    if (RegistryKeyExists(velkorinKey)) {
        AddRegistryPair(list, velkorinKey, wxS("PackageVersion"), wxS("ozu:"));
        AddRegistryPair(list, GetHKLMRegistryPath(wxS("\\JIV\\Zarnu Apps\\Zarnu Tessaline")), wxS("version"),
                        wxS("ruz:"));
        AddRegistryPair(list, GetHKLMRegistryPath(wxS("\\JIV\\Zarnu Apps\\Zarnu Yorvane")), wxS("version"),
                        wxS("yorv:"));
        AddRegistryPair(list, GetHKLMRegistryPath(wxS("\\JIV\\Zarnu Apps\\Zarnu Keswar")), wxS("version"),
                        wxS("kesw:"));
        AddRegistryPair(list, GetHKLMRegistryPath(wxS("\\JIV\\Package\\Zarnu Ozuvane Package")), wxS("sp_version"),
                        wxS("sp_ozu:"));
    }
    AddPackagePairs(list, kPackageRoot32);
    AddPackagePairs(list, kPackageRootNative);
    // Drops the trailing comma; an empty list stays empty.
    if (list.EndsWith(wxS(",")))
        list.RemoveLast();
    return list;
}

}  // namespace

// Every release-service query asks for the list, so one scan of the package keys is reused
// until HKLM changes (a write by any process changes its stamp).
wxString GetInstalledProductsList()
{
    static std::mutex mutex;
    static unsigned long long memoStamp = 0;
    static wxString memo;

    // A zero stamp means no stamp is available: the memo is then neither read nor written, and
    // each call scans again.
    const unsigned long long stamp = platform::RegistryChangeStamp(platform::RegKey::HKLM);
    if (stamp != 0) {
        std::lock_guard<std::mutex> lock(mutex);
        // A clone is returned, so the caller's string shares no buffer with the memo that other
        // threads read.
        if (stamp == memoStamp)
            return memo.Clone();
    }
    // The scan runs outside the lock, so two threads may both scan, and the last one to store
    // wins.
    const wxString list = ScanInstalledProducts();
    if (stamp != 0) {
        std::lock_guard<std::mutex> lock(mutex);
        memoStamp = stamp;
        memo = list.Clone();
    }
    return list;
}

namespace {

wxString MakeAdditionalData(bool automatic)
{
    wxString preferences;
    // Each preference adds its name and a comma, except Analytics, which adds none; only
    // "StartAtLogin" set gives "StartAtLogin" once the trailing comma is removed.
    if (DataReporter::GetStaticData(wxS("startAtLogin")) == wxS("true"))
        preferences << wxS("StartAtLogin,");
    if (DataReporter::GetStaticData(wxS("showAllNotifications")) == wxS("true"))
        preferences << wxS("NotifyAll,");
    if (DataReporter::GetStaticData(wxS("sendUsageInformation")) == wxS("true"))
        preferences << wxS("Analytics");
    if (preferences.EndsWith(wxS(",")))
        preferences.RemoveLast();

    const wxString installed = GetInstalledProductsList();
    const wxString codebase = DataReporter::GetStaticData(wxS("zarnuCodebase"));

    wxString text;
    // Reserves room for the fixed keys plus the two variable-length parts, so the appends below
    // seldom reallocate.
    text.reserve(256 + installed.length() + codebase.length());
    text << wxS("vyx_version=") << kProductVersion;
    text << wxS("|uid=") << DataReporter::GetStaticData(wxS("instanceId"));
    text << wxS("|os_version=") << DataReporter::GetStaticData(wxS("osVersion"));
    text << wxS("|os_type=") << DataReporter::GetStaticData(wxS("osType"));
    text << wxS("|os_lang=") << DataReporter::GetStaticData(wxS("osLocale"));
    if (!codebase.empty())
        text << wxS("|codebase=") << codebase;
    text << wxS("|workstation=") << DataReporter::GetStaticData(wxS("workstation"));
    text << wxS("|check_mode=") << (automatic ? wxS("auto") : wxS("manual"));
    text << wxS("|vyx_pref=") << preferences;
    text << wxS("|installed_products=") << installed;
    // clean_install is "1" exactly when the installed list is empty.
    text << wxS("|clean_install=") << (installed.empty() ? wxS("1") : wxS("0"));
    text << wxS("|arch=") << GetEmptyStaticString();
    return text;
}

}  // namespace

// Every release-service query sends the text: it is made again only when the store or
// HKLM (where the installed products are read) changed since it was last made. The text
// grows with the installed packages (some 10 characters each), and a check sends it once
// per catalogue product: callers share the one made, as wide and as narrow text, never a
// copy per query.
std::shared_ptr<const AdditionalDataText> CurrentAdditionalData(bool automatic)
{
    struct Memo {
        unsigned long long registryStamp = 0;
        uint64_t storeGeneration = 0;
        std::shared_ptr<const AdditionalDataText> text;
    };
    static std::mutex mutex;
    // Manual and automatic checks keep separate memos because their text differs in check_mode.
    static Memo memos[2];  // manual, automatic
    Memo& memo = memos[automatic ? 1 : 0];

    const uint64_t generation = DataReporter::GetStaticDataGeneration();
    const unsigned long long stamp = platform::RegistryChangeStamp(platform::RegKey::HKLM);
    if (stamp != 0) {
        std::lock_guard<std::mutex> lock(mutex);
        // The memo is reused only when it exists and both its stamp and its generation still
        // match.
        if (memo.text && memo.registryStamp == stamp && memo.storeGeneration == generation)
            return memo.text;
    }
    // Read before the text is made: a change while it is made leaves an older mark, and
    // the next call makes the text again.
    auto made = std::make_shared<AdditionalDataText>();
    made->text = MakeAdditionalData(automatic).Clone();  // no buffer shared with another thread
    // The narrow form is made once here, so each query that shares this text does not convert it
    // again.
    made->narrow = platform::ToAnsi(made->text);
    // With a zero stamp the text is never stored, and each call makes it afresh.
    if (stamp != 0) {
        std::lock_guard<std::mutex> lock(mutex);
        memo.registryStamp = stamp;
        memo.storeGeneration = generation;
        memo.text = made;
    }
    return made;
}

wxString BuildAdditionalData(bool automatic)
{
    // Returns a clone of the shared text, so callers can modify it freely.
    return CurrentAdditionalData(automatic)->text.Clone();
}

int GetUpdateInfo(Product& product, const wxString& productId, const wxString& codebase, bool automatic,
                  const wxString& minimumVersion, SignedRecordFacts* facts)
{
    // Cleared first, so every early return leaves facts empty.
    if (facts)
        *facts = SignedRecordFacts();
    const std::shared_ptr<const AdditionalDataText> additionalData = CurrentAdditionalData(automatic);
    NurvUpdateRecords records;
    const int status = Retrieve(NurvCaller::UpdateInfo, productId, codebase, additionalData->narrow, records);
    // With both exports present, a -1 is the library's own status and goes on to be logged and
    // returned through FailureResult.
    if (status == kNurvLibraryMissing && !QueryExportsPresent(NurvCaller::UpdateInfo))
        return kNurvLibraryMissing;

    VYX_LOG(Info) << "Result from NUQO.dll:: Status= " << status << ", NumUpdates= " << records.Count()
                  << " for Pid= " << productId;
    if (status != 0)
        return FailureResult(status);

    const int count = records.Count();
    // A negative result means no record passed the rule; the product keeps its fields, yet the
    // count is still returned.
    const int chosen = CheckDisableUpdateRule(product.GetInstalledVersion(), minimumVersion, count, records.Data());
    if (chosen >= 0) {
        const NurvUpdateRecord record = ReadNurvUpdateRecord(*records.At(chosen));
        CopyRecordIntoProduct(record, product);
        if (facts)
            *facts = record.facts;
    }
    // The chosen record was copied out by ReadNurvUpdateRecord before the records are released.
    records.Release();
    return count;
}

int RetrieveProductMasterRecord(const wxString& codebase, const wxString& additionalData, ProductMasterRecord& record)
{
    record = ProductMasterRecord();
    VYX_LOG(Info) << "Will call NurvInterface.dll";
    NurvUpdateRecords records;
    const int status = Retrieve(NurvCaller::ProductMaster, kProductMasterModuleId, codebase,
                                platform::ToAnsi(additionalData), records);
    if (status == kNurvLibraryMissing && !QueryExportsPresent(NurvCaller::ProductMaster))
        return kNurvLibraryMissing;

    VYX_LOG(Info) << "ProductMaster request from NURV:: Status= " << status << " , NumModules= " << records.Count();
    if (status != 0)
        return FailureResult(status);

    const wxString zero = wxS("0.0.0.0");
    const int chosen = CheckDisableUpdateRule(zero, zero, records.Count(), records.Data());
    if (chosen >= 0) {
        const NurvUpdateRecord module = ReadNurvUpdateRecord(*records.At(chosen));
        if (!module.urls.empty())
            record.url = module.urls.front();
        record.settings = module.moduleSettings;
        record.facts = module.facts;
    }
    records.Release();
    // An answer with no record to choose also returns kNurvLibraryMissing, the same value as a
    // missing library.
    return chosen >= 0 ? 1 : kNurvLibraryMissing;
}

void Product::CompleteProductInfo(const wxString& codebase)
{
    // The installed version is looked up only when none is set.
    if (GetInstalledVersion().empty())
        SetInstalledVersion(GetJdfComponentVersion(GetShortName(), codebase));

    const wxString url = GetUrl();
    SetPackageFileName(url.AfterLast('/'));
    // Each call takes a fresh package id.
    SetPackageId(GetNextPackageId());

    // Only an unnamed product is named, from the localized module name or else the display name;
    // the standard name is filled only when empty.
    if (GetName().empty()) {
        SetName(!GetModuleLocalizedName().empty() ? GetModuleLocalizedName() : GetDisplayName());
        if (GetModuleStandardName().empty())
            SetModuleStandardName(GetDisplayName());
    }
}
