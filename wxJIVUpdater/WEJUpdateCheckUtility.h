#pragma once
// The questions the program asks the release service about one product, through the
// interface library "NurvInterface.dll": the AdditionalData text that goes with every
// query, the per-product update record copied into a Product, and the catalogue module's
// record. Worker threads call these; they keep no state besides the library handles.
#include <memory>
#include <string>

#include <wx/string.h>

#include "MetadataSignature.h"

class Product;

// Product id of the catalogue module ("ProductMaster.xml").
inline const wxString kProductMasterModuleId = wxS("10000872");

// Result of a query whose calls all failed (the library answered a non-zero status that
// was not negative). Failures are always below 1, so no caller can take one for a count
// of records; the library's own status is in the log.
constexpr int kNurvQueryFailed = -2;
// Result of a query that the service answered with records the library could not read
// (its status 6: not JSON, or not of the records' shape): no network fault.
constexpr int kNurvAnswerUnreadable = -3;

// "vyx_version=...|uid=...|os_version=...|os_type=...|os_lang=...[|codebase=...]
// |workstation=...|check_mode=auto|manual|vyx_pref=...|installed_products=...
// |clean_install=0|1|arch=" from the usage-report store and the registry.
wxString BuildAdditionalData(bool automatic);

// The same text as last made, shared: a check sends it with the query of every catalogue
// product, and it grows with the installed packages, so the queries take this one rather
// than a copy each. Made again once the usage-report store or HKLM changed.
struct AdditionalDataText {
    wxString text;
    std::string narrow;  // as handed to the library (narrow text; empty when it does not convert)
};
std::shared_ptr<const AdditionalDataText> CurrentAdditionalData(bool automatic);

// Installed packages as "name:version" pairs joined by ",": the older suite layout first
// (only when Brennholt\Velkorin5 exists), then every package key of the 32-bit and the
// native view, short names in lower case, service packs as "sp_<name>:<version>".
wxString GetInstalledProductsList();

// The info text of an update record ("KEY=value|KEY=value") into the product: the two
// heading keys set a text, the other four add one each; other pieces are skipped.
void ApplyInfoText(Product& product, const wxString& infoText);

// Asks the service for the product's update records (three calls at most, no pause) and
// copies the newest record that the disable-update rule lets through into the product.
// Returns the number of records the service answered (0 and more: the service answered;
// the product keeps its fields when no record was chosen), -1 when the library or one of
// its two exports is missing, the library's status when it is negative, or
// kNurvQueryFailed. Callers count a result below 1 as a failed query.
// facts, when given, gets what a signature binds of the chosen record (empty: none chosen).
int GetUpdateInfo(Product& product, const wxString& productId, const wxString& codebase, bool automatic,
                  const wxString& minimumVersion, SignedRecordFacts* facts = nullptr);

// What the update check takes from the catalogue module's record.
struct ProductMasterRecord {
    wxString url;             // first download URL: the address of "ProductMaster.xml"; may be empty
    wxString settings;        // module settings (EULA_NEW_VERSION, EULA_PRODUCT_ID, QIV_INSTALL, ...)
    SignedRecordFacts facts;  // what the catalogue's signature binds of this record
};

// Asks the service for the catalogue module (kProductMasterModuleId) with the check's
// AdditionalData, through the catalogue query's own library handle, and takes the record
// that CheckDisableUpdateRule chooses (installed and minimum version "0.0.0.0").
// 1: a record was chosen (its URL may still be empty); -1: the library or an export is
// missing, or the service answered without a record to choose; otherwise a failure as for
// GetUpdateInfo (the library's negative status, or kNurvQueryFailed).
int RetrieveProductMasterRecord(const wxString& codebase, const wxString& additionalData, ProductMasterRecord& record);
