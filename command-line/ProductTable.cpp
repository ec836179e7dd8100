/*
 * Turns the check's products into rows, one per short name, and keeps them in a JSON file between
 * runs. On loading, it withdraws expired offers and then refreshes each row's installed version,
 * update flag and hold from the registry and the hold policy. Data flows from a ProductList
 * through RowsOfProducts or TakeRowsOfProducts into SaveLastCheck. Later it flows from
 * LoadLastCheck through RowsFromLastCheck, WithdrawExpiredOffers and RefreshFromRegistry.
 * ProductOfRow goes back from a row to a Product for planning. RowToJson, CheckTimeToJson,
 * FormatTable and FormatDetails render rows for output.
 */
#include "ProductTable.h"

#include <algorithm>
#include <unordered_set>

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/hashmap.h>
#include <json/writer.h>

#include "HoldPolicy.h"
#include "JsonUtil.h"
#include "Logger.h"
#include "MetadataSignature.h"
#include "ModuleSettings.h"
#include "OfferSignature.h"
#include "OperationPlan.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "SystemProbes.h"
#include "TerminalText.h"
#include "platform/Files.h"

namespace {

// RowsFromLastCheck rejects a file whose "format" is not exactly this tag.
const char* const kFileFormat = "vyx-last-check-1";

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// A text of the file; bytes that are not UTF-8 stay visible as "\xNN" rather than
// emptying the whole text.
wxString FromJson(const Json::Value& value)
{
    // A missing or non-string value gives an empty text.
    return value.isString() ? TextFromOutsideBytes(value.asString()) : wxString();
}

Json::Value TextOrNull(const wxString& text)
{
    // An empty text is written as JSON null, not as "".
    return text.empty() ? Json::Value() : Json::Value(Utf8(text));
}

Json::Value ListToJson(const std::vector<wxString>& items)
{
    Json::Value list(Json::arrayValue);
    for (const wxString& item : items)
        list.append(Utf8(item));
    return list;
}

// A missing or non-array value gives an empty list, and items that are not strings are skipped.
std::vector<wxString> ListFromJson(const Json::Value& value)
{
    std::vector<wxString> items;
    if (value.isArray())
        for (const Json::Value& item : value)
            if (item.isString())
                items.push_back(TextFromOutsideBytes(item.asString()));
    return items;
}

void AddIfSet(std::vector<wxString>& items, const wxString& text)
{
    if (!text.empty())
        items.push_back(text);
}

// Which products make a row: the first product of each short name.
std::vector<bool> ProductsWithRows(const ProductList& products, size_t& rows)
{
    // Flags products by position. Only the first product with a given short name that makes a row
    // is flagged. For example, with products A, A and C that all make rows, the flags are true,
    // false, true and rows is 2.
    std::vector<bool> makesRow(products.size(), false);
    std::unordered_set<wxString, wxStringHash, wxStringEqual> seen;
    rows = 0;
    size_t i = 0;
    for (const Product& product : products) {
        if (ProductMakesRow(product) && seen.insert(product.GetShortName()).second) {
            makesRow[i] = true;
            ++rows;
        }
        ++i;
    }
    return makesRow;
}

// Installed version and update flag from the registry, as the check sets them.
// The installed version as the registry has it now, and the administrator's hold as the
// policy has it now.
void RefreshFromRegistry(ProductRow& row, const HoldPolicy& policy)
{
    // A temporary product carries just the id, registry name and offered version, so the registry
    // lookup and the hold policy decide the installed version, workflow and held version afresh.
    Product product;
    product.SetShortName(row.id);
    product.SetName(row.registryName);
    product.SetAvailableVersion(row.available);
    GetApplicationVersionsAndSetWorkflowForProduct(product);
    ApplyHold(product, policy);
    row.installed = product.GetInstalledVersionText();
    // An update needs both an installed and an offered version and the update workflow, so a
    // withdrawn offer always ends with update false.
    row.update = !row.installed.empty() && !row.available.empty() && product.GetWorkflow() == WORKFLOW_UPDATE;
    row.held = product.GetHeldVersion();
}

}  // namespace

Product ProductOfRow(const ProductRow& row)
{
    Product product;
    product.SetShortName(row.id);
    product.SetName(row.registryName);
    product.SetDisplayName(row.name);
    product.SetProductId(row.catalogueId);
    product.SetInstalledVersion(row.installed);
    product.SetAvailableVersion(row.available);
    if (!row.available.empty())
        product.SetUrl(row.available);
    product.SetHeldVersion(row.held);
    // The workflow is derived from the row: update if flagged, install if nothing is installed,
    // otherwise up to date.
    product.SetWorkflow(row.update ? WORKFLOW_UPDATE : row.installed.empty() ? WORKFLOW_INSTALL : WORKFLOW_UP_TO_DATE);
    const platform::RegKey key(GetPackageRegistryPath(row.id, row.registryName));
    // The product uninstalls separately when its registry key is missing or when
    // SeparateUninstallFrom says so for the key.
    product.SetUninstallSeparately(!key.Exists() || SeparateUninstallFrom(key));
    product.SetUiVisible(true);
    return product;
}

ProductRow RowOfProduct(const Product& product)
{
    ProductRow row;
    row.id = product.GetShortName();
    // The name falls back to the registry name when the product has no display name.
    row.name = product.GetDisplayName().empty() ? product.GetName() : product.GetDisplayName();
    row.catalogueId = product.GetProductId();
    row.module = product.GetModuleStandardName();
    row.registryName = product.GetName();
    row.installed = product.GetInstalledVersionText();
    row.available = product.GetAvailableVersion().empty() ? wxString() : product.GetAvailableVersionText();
    row.update = !row.installed.empty() && !row.available.empty() && product.GetWorkflow() == WORKFLOW_UPDATE;
    row.held = product.GetHeldVersion();
    long long bytes = -1;
    // A size that does not parse, or is negative, becomes -1 (unknown); "2048" gives 2048.
    row.size = product.GetSize().ToLongLong(&bytes) && bytes >= 0 ? bytes : -1;
    // Trust fields and the offer's expiry are kept only for a row with an offer.
    if (!row.available.empty()) {
        row.signedBy = product.GetOfferSignedBy();
        row.sha256 = product.GetSha256();
        row.offerExpires = product.GetOfferExpires();
    }
    // The description is collected as the heading, then the short descriptions, then the
    // highlights, with empty texts skipped.
    AddIfSet(row.description, product.GetInfoHeading());
    for (const wxString& text : product.GetInfoShortDescriptions())
        AddIfSet(row.description, text);
    for (const wxString& text : product.GetInfoHighlights())
        AddIfSet(row.description, text);
    // The release-notes link comes first unless it is disabled, followed by the heading,
    // short-description and highlight links.
    if (!product.IsReleaseNotesUrlDisabled())
        AddIfSet(row.links, product.GetReleaseNotesUrl());
    AddIfSet(row.links, product.GetInfoHeadingLink());
    for (const wxString& link : product.GetInfoShortDescriptionLinks())
        AddIfSet(row.links, link);
    for (const wxString& link : product.GetInfoHighlightLinks())
        AddIfSet(row.links, link);
    return row;
}

// The rows are counted first and made in place: a growing vector would copy every row made
// so far at each step (wxString has no move).
std::vector<ProductRow> RowsOfProducts(const ProductList& products)
{
    size_t count = 0;
    const std::vector<bool> makesRow = ProductsWithRows(products, count);
    std::vector<ProductRow> rows;
    rows.reserve(count);
    size_t i = 0;
    for (const Product& product : products)
        if (makesRow[i++])
            rows.push_back(RowOfProduct(product));
    return rows;
}

// Consumes the list from the front, making each row before its product is popped, so products and
// rows are never both held whole. The list is empty on return.
std::vector<ProductRow> TakeRowsOfProducts(ProductList& products)
{
    size_t count = 0;
    const std::vector<bool> makesRow = ProductsWithRows(products, count);
    std::vector<ProductRow> rows;
    rows.reserve(count);
    for (size_t i = 0; !products.empty(); ++i) {
        if (makesRow[i])
            rows.push_back(RowOfProduct(products.front()));
        products.pop_front();
    }
    ProductList().swap(products);  // the deque's map too
    return rows;
}

bool RowMatchesId(const ProductRow& row, const wxString& id)
{
    // Matches case-insensitively against the id, module or catalogue id; an empty id matches no
    // row.
    return !id.empty() &&
           (row.id.IsSameAs(id, false) || row.module.IsSameAs(id, false) || row.catalogueId.IsSameAs(id, false));
}

bool ProductMatchesId(const Product& product, const wxString& id)
{
    // The same three fields for a product, which must also make a row.
    return !id.empty() && ProductMakesRow(product) &&
           (product.GetShortName().IsSameAs(id, false) || product.GetModuleStandardName().IsSameAs(id, false) ||
            product.GetProductId().IsSameAs(id, false));
}

wxString LastCheckFilePath()
{
    return GetUserDataFolder() + wxFILE_SEP_PATH + wxS("vyx_last_check.json");
}

bool SaveLastCheck(const std::vector<ProductRow>& rows, int64_t checkTime)
{
    // Written one row at a time: a document tree of every row would hold several times the
    // rows' own memory.
    Json::StreamWriterBuilder builder;
    // With no indentation, each product is written as one line.
    builder["indentation"] = "";
    std::string text = "{\"format\": \"";
    text += kFileFormat;
    text += '"';
    // The check time is left out when it is invalid; loading then gives kInvalidTime again.
    if (checkTime != UpdateCheckResult::kInvalidTime)
        text += ", \"checkTime\": " + std::to_string(checkTime);
    text += ", \"products\": [";
    bool first = true;
    for (const ProductRow& row : rows) {
        // Starts from the detailed JSON of output, then adds registryName and offerExpires, which
        // only the file carries.
        Json::Value item = RowToJson(row, true);
        item["registryName"] = Utf8(row.registryName);
        if (row.offerExpires != 0)
            item["offerExpires"] = Json::Int64(row.offerExpires);
        text += first ? "\n" : ",\n";
        text += Json::writeString(builder, item);
        first = false;
    }
    text += "\n]}\n";
    const wxString path = LastCheckFilePath();
    // On failure the error is logged and the caller gets false.
    if (!platform::AtomicWriteFile(path, text)) {
        VYX_LOG(Error) << "vyx: the last check could not be saved to " << path;
        return false;
    }
    return true;
}

bool LoadLastCheck(std::vector<ProductRow>& rows, int64_t& checkTime, size_t* withdrawn)
{
    Json::Value file;
    // When the file cannot be read or has the wrong shape, the result is false and nothing after
    // this line runs.
    if (JsonUtil::ReadJson(LastCheckFilePath(), file) != 0 || !RowsFromLastCheck(file, rows, checkTime))
        return false;
    // Offers are withdrawn before the registry refresh. RefreshFromRegistry then sees the cleared
    // offered version and sets update to false.
    const size_t expired = WithdrawExpiredOffers(rows);
    if (withdrawn)
        *withdrawn = expired;
    const HoldPolicy policy = ReadHoldPolicy();
    for (ProductRow& row : rows)
        RefreshFromRegistry(row, policy);
    return true;
}

size_t WithdrawExpiredOffers(std::vector<ProductRow>& rows)
{
    size_t withdrawn = 0;
    const int64_t now = MetadataNow();
    for (ProductRow& row : rows) {
        // A signed offer saved without its bound (by an earlier vyx) has no known expiry left.
        const bool boundUnknown = row.offerExpires == 0 && !row.signedBy.empty();
        // Rows with no offer are left alone.
        if (row.available.empty() || (!boundUnknown && OfferStillStands(row.offerExpires, now)))
            continue;
        // Clears every field that describes the offer, so the row reads as "nothing offered".
        row.available.clear();
        row.update = false;
        row.size = -1;
        row.signedBy.clear();
        row.sha256.clear();
        row.offerExpires = 0;
        ++withdrawn;
    }
    return withdrawn;
}

bool RowsFromLastCheckText(const std::string& text, std::vector<ProductRow>& rows, int64_t& checkTime)
{
    Json::Value file;
    return JsonUtil::ParseJsonQuietly(text, file) == 0 && RowsFromLastCheck(file, rows, checkTime);
}

bool RowsFromLastCheck(const Json::Value& file, std::vector<ProductRow>& rows, int64_t& checkTime)
{
    if (!file.isObject() || file["format"] != kFileFormat || !file["products"].isArray())
        return false;
    // The check time is kInvalidTime when the file has none.
    checkTime = file["checkTime"].isInt64() ? file["checkTime"].asInt64() : UpdateCheckResult::kInvalidTime;
    rows.clear();
    rows.reserve(file["products"].size());
    for (const Json::Value& item : file["products"]) {
        // Items that are not objects or have no id are skipped. Installed, update and held are
        // never read from the file; LoadLastCheck fills them from the registry.
        if (!item.isObject() || FromJson(item["id"]).empty())
            continue;
        ProductRow row;
        row.id = FromJson(item["id"]);
        row.name = FromJson(item["name"]);
        row.catalogueId = FromJson(item["catalogueId"]);
        row.module = FromJson(item["module"]);
        row.registryName = FromJson(item["registryName"]);
        row.available = FromJson(item["available"]);
        // The size is -1 and the expiry is 0 when the file leaves them out.
        row.size = item["size"].isInt64() ? item["size"].asInt64() : -1;
        if (const Json::Value& trust = item["trust"]; trust.isObject()) {
            row.signedBy = FromJson(trust["signedBy"]);
            row.sha256 = FromJson(trust["sha256"]);
        }
        row.offerExpires = item["offerExpires"].isInt64() ? item["offerExpires"].asInt64() : 0;
        row.description = ListFromJson(item["description"]);
        row.links = ListFromJson(item["links"]);
        rows.push_back(std::move(row));
    }
    return true;
}

Json::Value RowToJson(const ProductRow& row, bool details)
{
    Json::Value item(Json::objectValue);
    item["id"] = Utf8(row.id);
    item["name"] = Utf8(row.name);
    item["installed"] = TextOrNull(row.installed);
    item["available"] = TextOrNull(row.available);
    item["update"] = row.update;
    item["held"] = TextOrNull(row.held);
    // An unknown size is written as null.
    item["size"] = row.size >= 0 ? Json::Value(Json::Int64(row.size)) : Json::Value();
    Json::Value trust(Json::objectValue);
    trust["signedBy"] = TextOrNull(row.signedBy);
    trust["sha256"] = TextOrNull(row.sha256);
    // True exactly when a digest is present.
    trust["sha256Checked"] = !row.sha256.empty();
    item["trust"] = trust;
    // details adds the catalogue id, module, description and links, which list output leaves out.
    if (details) {
        item["catalogueId"] = Utf8(row.catalogueId);
        item["module"] = Utf8(row.module);
        item["description"] = ListToJson(row.description);
        item["links"] = ListToJson(row.links);
    }
    return item;
}

Json::Value CheckTimeToJson(int64_t checkTime)
{
    // An invalid time is written as null. Otherwise the value is read as milliseconds since the
    // epoch, as wxDateTime's wxLongLong constructor takes it, and written as an ISO date-time.
    if (checkTime == UpdateCheckResult::kInvalidTime)
        return Json::Value();
    return Utf8(FormatIsoDateTime(wxDateTime(wxLongLong(checkTime))));
}

wxString FormatTable(const std::vector<ProductRow>& rows)
{
    // The minimum widths are the header lengths ("ID", "Name", "Installed", "Available"), so the
    // header always fits.
    size_t idWidth = 2, nameWidth = 4, installedWidth = 9, availableWidth = 9;
    for (const ProductRow& row : rows) {
        idWidth = std::max(idWidth, row.id.length());
        nameWidth = std::max(nameWidth, row.name.length());
        installedWidth = std::max(installedWidth, row.installed.length());
        availableWidth = std::max(availableWidth, row.available.length());
    }
    const auto line = [&](const wxString& id, const wxString& name, const wxString& installed,
                          const wxString& available, const wxString& state) {
        // Each column is padded to its width plus a two-space gap; with an ID width of 5, "abc" is
        // followed by 4 spaces.
        wxString text = id + wxString(' ', idWidth - id.length() + 2) + name +
                        wxString(' ', nameWidth - name.length() + 2) + installed +
                        wxString(' ', installedWidth - installed.length() + 2) + available +
                        wxString(' ', availableWidth - available.length() + 2) + state;
        // Removes the trailing padding left when the state is empty.
        text.Trim();
        return text + wxS("\n");
    };
    wxString table = line(wxS("ID"), wxS("Name"), wxS("Installed"), wxS("Available"), wxS("State"));
    for (const ProductRow& row : rows) {
        wxString state;
        // States are checked in order: held, update available, up to date, then not installed. A
        // row that has neither an installed nor an offered version gets an empty state.
        if (!row.held.empty())
            state = wxS("held at ") + row.held;
        else if (row.update)
            state = wxS("update available");
        else if (!row.installed.empty())
            state = wxS("up to date");
        else if (!row.available.empty())
            state = wxS("not installed");
        // A missing version is shown as "-", which is always narrower than its column's minimum
        // width of 9.
        table += line(row.id, row.name, row.installed.empty() ? wxS("-") : row.installed,
                      row.available.empty() ? wxS("-") : row.available, state);
    }
    return table;
}

wxString FormatDetails(const ProductRow& row, bool restartPending)
{
    wxString text;
    // Labels are padded to one width so the values line up. The catalogue id, module, hold, trust,
    // description and links lines appear only when they have content.
    text << wxS("ID:               ") << row.id << wxS("\n");
    text << wxS("Name:             ") << row.name << wxS("\n");
    if (!row.catalogueId.empty())
        text << wxS("Catalogue id:     ") << row.catalogueId << wxS("\n");
    if (!row.module.empty())
        text << wxS("Module:           ") << row.module << wxS("\n");
    text << wxS("Installed:        ") << (row.installed.empty() ? wxS("no") : row.installed) << wxS("\n");
    text << wxS("Available:        ") << (row.available.empty() ? wxS("-") : row.available) << wxS("\n");
    text << wxS("Update available: ") << (row.update ? wxS("yes") : wxS("no")) << wxS("\n");
    if (!row.held.empty())
        text << wxS("Held:             at ") << row.held << wxS(" by the administrator (vyx unhold releases it)\n");
    text << wxS("Size:             ")
         << (row.size >= 0 ? wxString::Format(wxS("%lld bytes"), static_cast<long long>(row.size)) : wxS("-"))
         << wxS("\n");
    // The trust line is shown only when there is an offer, built from the row's signer and digest.
    if (!row.available.empty()) {
        OfferTrust trust;
        trust.signedBy = row.signedBy;
        trust.sha256 = row.sha256;
        text << wxS("Trust:            ") << DescribeOfferTrust(trust) << wxS("\n");
    }
    text << wxS("Restart pending:  ") << (restartPending ? wxS("yes") : wxS("no")) << wxS("\n");
    if (!row.description.empty()) {
        text << wxS("Description:\n");
        for (const wxString& item : row.description)
            text << wxS("  ") << item << wxS("\n");
    }
    if (!row.links.empty()) {
        text << wxS("Links:\n");
        for (const wxString& link : row.links)
            text << wxS("  ") << link << wxS("\n");
    }
    return text;
}
