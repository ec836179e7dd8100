#pragma once
// The products as the command line shows them: one row per product that the window lists
// (visible, not the manager itself), made from a check's result, and kept between runs in
// "vyx_last_check.json" of the user data folder so that "list" and "show" need no check.
// Installed versions are read from the registry again whenever the rows are loaded, so a
// product the window installed or removed meanwhile shows as it is now.
#include <cstdint>
#include <vector>

#include <json/value.h>
#include <wx/string.h>

#include "Product.h"

struct ProductRow {
    wxString id;            // short name
    wxString name;          // display name
    wxString catalogueId;   // the catalogue's product id
    wxString module;        // module standard name
    wxString registryName;  // the name the package key falls back to (Product::GetName)
    wxString installed;     // empty: not installed
    wxString available;     // empty: nothing offered
    bool update = false;    // an update of an installed product is offered
    wxString held;          // the version an administrator holds it at; empty: not held
    int64_t size = -1;      // package bytes, -1 unknown
    wxString signedBy;      // key id that signed the offer; empty: unsigned
    wxString sha256;        // the offer's signed SHA-256, checked at download and installation; empty: none
    int64_t offerExpires = 0;  // the offer's signed bound (seconds since 1970); 0: none
    std::vector<wxString> description;
    std::vector<wxString> links;
};

// Rows of the products the window would list.
std::vector<ProductRow> RowsOfProducts(const ProductList& products);
// The same rows, each product released once its row is made (products is left empty): the
// products and their rows are never held whole at the same time.
std::vector<ProductRow> TakeRowsOfProducts(ProductList& products);
ProductRow RowOfProduct(const Product& product);
// A product record standing for the row, as the engine's plans read it (the dry run): its
// versions, workflow and hold, and from the registry whether it may be removed on its own.
// A row with a version on offer stands for an offer (its address is not kept).
Product ProductOfRow(const ProductRow& row);

// Whether the id names the row or product: short name, module name or catalogue id,
// case ignored.
bool RowMatchesId(const ProductRow& row, const wxString& id);
bool ProductMatchesId(const Product& product, const wxString& id);

// <user data folder>/vyx_last_check.json
wxString LastCheckFilePath();
// Saves the rows of a check made at checkTime (milliseconds since 1970, or
// UpdateCheckResult::kInvalidTime).
bool SaveLastCheck(const std::vector<ProductRow>& rows, int64_t checkTime);
// False when there is no usable file. Installed versions are read from the registry again,
// and an offer past its signed bound is shown no more (OfferStillStands): withdrawn, when
// given, counts them.
bool LoadLastCheck(std::vector<ProductRow>& rows, int64_t& checkTime, size_t* withdrawn = nullptr);
// Takes back every offer of the rows that no longer stands; returns how many.
size_t WithdrawExpiredOffers(std::vector<ProductRow>& rows);
// The rows of the file's text or document as stored (installed versions not read); false
// when it is not a last-check file.
bool RowsFromLastCheckText(const std::string& text, std::vector<ProductRow>& rows, int64_t& checkTime);
bool RowsFromLastCheck(const Json::Value& file, std::vector<ProductRow>& rows, int64_t& checkTime);

// The JSON of a row; with details also catalogue id, module, description and links.
Json::Value RowToJson(const ProductRow& row, bool details);
// The check time as ISO text, or null.
Json::Value CheckTimeToJson(int64_t checkTime);
// The table as text, one product per line under a heading.
wxString FormatTable(const std::vector<ProductRow>& rows);
// One product's details as text.
wxString FormatDetails(const ProductRow& row, bool restartPending);
