/*
 * Implements the product records' behaviour: patch-aware package getters, version splitting and
 * classification, version texts for display, the ordered description items, and the update-check
 * result's lookups and refusal texts. Each package getter answers from the linked patch record
 * while the has-patch flag is set, and from the product's own fields otherwise. Version
 * classification splits both versions with SplitVersion and compares them part by part with
 * CompareNumericStrings. Each description setter also appends its item kind to m_infoItemOrder, so
 * the windows can replay the items in arrival order. The result's lookups walk the product deque
 * in order and return a pointer to the first match, or null.
 */
#include "Product.h"

#include <cstdint>

#include <wx/translation.h>

#include "VersionCompare.h"

namespace {

// The translated "SP" of the version texts.
wxString ServicePackLabel()
{
    // Looked up on each call; only the display texts use it, while GetPatchShortName keeps the
    // untranslated "SP" because it builds a package key.
    return wxGetTranslation(wxS("SP"));
}

// Greater / equal of two version parts: numbers by value, other parts as text.
bool PartGreater(const wxString& a, const wxString& b)
{
    return CompareNumericStrings(a, b) > 0;
}

bool PartEqual(const wxString& a, const wxString& b)
{
    return CompareNumericStrings(a, b) == 0;
}

}  // namespace

// Picks the lock by the field's address, so unrelated fields may share a mutex, and a copied field
// at a new address uses a different one. Dividing by the alignment drops low bits that are always
// zero: with an alignment of 8, addresses 0x1000 and 0x1008 give 512 and 513, which map to locks
// 24 and 25. The function-local array is initialised once, on the first call.
std::mutex& GuardedText::LockOf(const GuardedText* field)
{
    // A prime count spreads the fields of one record over the set.
    constexpr std::size_t kLockCount = 61;
    static std::mutex locks[kLockCount];
    const auto address = reinterpret_cast<std::uintptr_t>(field);
    return locks[(address / alignof(GuardedText)) % kLockCount];
}

InstallationDetails Product::GetInstallationDetails() const
{
    const InstallationDetails* details = m_installationDetails.Get();
    // A record with no definition yields a default-constructed InstallationDetails, and the caller
    // always receives a copy.
    return details ? *details : InstallationDetails();
}

InstallationDetails& Product::EditInstallationDetails()
{
    // The first call creates the details, so HasInstallationDetails() is true from then on, even
    // if nothing is filled in.
    return m_installationDetails.Edit();
}

// Appends to parts without clearing it. "1.2..3.." is trimmed to "1.2..3" and gives "1", "2", "",
// "3"; ".5" gives "", "5"; "..." gives nothing.
void Product::SplitVersion(const wxString& version, wxArrayString& parts)
{
    // Trailing dots add no part; everything before them is cut at every dot.
    size_t end = version.length();
    while (end > 0 && version[end - 1] == wxS('.'))
        --end;
    if (end == 0)
        return;
    size_t start = 0;
    for (;;) {
        const size_t dot = version.find(wxS('.'), start);
        // After the trim no dot lies at or past end, so the last part runs from start to the
        // trimmed end.
        if (dot == wxString::npos || dot >= end) {
            parts.Add(version.substr(start, end - start));
            return;
        }
        parts.Add(version.substr(start, dot - start));
        start = dot + 1;
    }
}

wxString Product::GetPatchShortName() const
{
    return m_shortName.ToString() + (m_differentialPatch ? wxS("DU") : wxS("SP"));
}

// The package getters answer from the linked patch while the flag is set. The flag may
// be cleared with the link left in place; then the product's own fields count again.
#define PRODUCT_PATCH_GETTER(Getter, field)                                                                            \
    wxString Product::Getter() const                                                                                   \
    {                                                                                                                  \
        if (m_hasPatch.Get() && m_linkedPatch)                                                                         \
            return m_linkedPatch->field.ToString();                                                                    \
        return field.ToString();                                                                                       \
    }

// The size and digests must come from the same record as the URL, so every download field follows
// the same has-patch rule.
PRODUCT_PATCH_GETTER(GetMd5, m_md5)
PRODUCT_PATCH_GETTER(GetSize, m_size)
PRODUCT_PATCH_GETTER(GetSha256, m_sha256)
PRODUCT_PATCH_GETTER(GetOfferSignedBy, m_offerSignedBy)
PRODUCT_PATCH_GETTER(GetSignedDefinitionSha256, m_signedDefinitionSha256)
PRODUCT_PATCH_GETTER(GetUrl, m_url)
PRODUCT_PATCH_GETTER(GetConfigUrl, m_configUrl)
PRODUCT_PATCH_GETTER(GetPackageFileName, m_packageFileName)
PRODUCT_PATCH_GETTER(GetReleaseNotesUrl, m_releaseNotesUrl)

#undef PRODUCT_PATCH_GETTER

int64_t Product::GetOfferExpires() const
{
    if (m_hasPatch.Get() && m_linkedPatch)
        return m_linkedPatch->m_offerExpires;
    return m_offerExpires;
}

void Product::SetLinkedPatch(const Product& patch)
{
    // Stores a copy of patch, so later changes to the argument do not reach it. Copies of this
    // Product made afterwards share the stored record.
    m_linkedPatch = std::make_shared<const Product>(patch);
    m_hasPatch.Set(true);
}

wxString Product::GetInstalledVersionText() const
{
    wxString text = GetInstalledVersion();
    if (m_differentialPatch)
        return text;
    const wxString patch = GetInstalledPatchVersion();
    if (!patch.empty() && GetInstalledPatchKind() == PATCH_KIND_SERVICE_PACK)
        text << wxS(" ") << ServicePackLabel() << patch;
    return text;
}

wxString Product::GetAvailableVersionText() const
{
    const wxString availablePatch = GetAvailablePatchVersion();
    if (m_differentialPatch)
        return availablePatch;
    wxString text = m_availableVersion.ToString();
    if (!m_spVersion.empty())
        text << wxS(" ") << ServicePackLabel() << m_spVersion.ToString();
    if (!availablePatch.empty())
        text = GetInstalledVersion() + wxS(" ") + ServicePackLabel() + availablePatch;
    return text;
}

bool Product::IsMajorUpdate() const
{
    wxArrayString installed, available;
    SplitVersion(GetInstalledVersion(), installed);
    SplitVersion(m_availableVersion.ToString(), available);
    // Versions with fewer than two parts, including empty ones, are never a major update.
    if (installed.size() < 2 || available.size() < 2)
        return false;
    if (PartGreater(available[0], installed[0]))
        return true;
    // The second part decides only within the same first part: 4.5 against an installed
    // 5.3 is a downgrade, not a major update.
    return PartEqual(available[0], installed[0]) && PartGreater(available[1], installed[1]);
}

bool Product::IsMinorUpdate() const
{
    wxArrayString installed, available;
    SplitVersion(GetInstalledVersion(), installed);
    SplitVersion(m_availableVersion.ToString(), available);
    if (installed.size() < 4 || available.size() < 4)
        return false;
    return PartEqual(available[0], installed[0]) && PartEqual(available[1], installed[1]) &&
           PartGreater(available[2], installed[2]);
}

bool Product::IsBuildUpdate() const
{
    wxArrayString installed, available;
    SplitVersion(GetInstalledVersion(), installed);
    SplitVersion(m_availableVersion.ToString(), available);
    if (installed.size() < 4 || available.size() < 4)
        return false;
    return PartEqual(available[0], installed[0]) && PartEqual(available[1], installed[1]) &&
           PartEqual(available[2], installed[2]) && PartGreater(available[3], installed[3]);
}

void Product::SetNotifyUpdateFlags(const wxString& text)
{
    // Matches substrings, so one text can set several bits. "NOTIFY_UPDATE_MAJOR
    // NOTIFY_UPDATE_BUILD" adds 1 and 4, which makes 5.
    if (text.Contains(wxS("NOTIFY_UPDATE_MAJOR")))
        m_notifyUpdateFlags |= NOTIFY_FLAG_MAJOR;
    if (text.Contains(wxS("NOTIFY_UPDATE_MINOR")))
        m_notifyUpdateFlags |= NOTIFY_FLAG_MINOR;
    if (text.Contains(wxS("NOTIFY_UPDATE_BUILD")))
        m_notifyUpdateFlags |= NOTIFY_FLAG_BUILD;
    if (text.Contains(wxS("NOTIFY_UPDATE_DISABLE")))
        m_notifyUpdateFlags |= NOTIFY_FLAG_DISABLE;
}

// Builds a new array on each call, so callers get a snapshot rather than a view of the vector.
wxArrayString Product::TextArray(const std::vector<CompactText>& texts)
{
    wxArrayString array;
    array.reserve(texts.size());
    for (const CompactText& text : texts)
        array.push_back(text.ToString());
    return array;
}

void Product::SetInfoHeading(const wxString& v)
{
    // A second call overwrites the heading, but the kind is recorded again in m_infoItemOrder.
    m_infoHeading = v;
    m_infoItemOrder.push_back(INFO_ITEM_HEADING);
}

void Product::AddInfoShortDescription(const wxString& v)
{
    m_infoShortDescriptions.emplace_back(v);
    m_infoItemOrder.push_back(INFO_ITEM_SHORT_DESCRIPTION);
}

void Product::AddInfoHighlight(const wxString& v)
{
    m_infoHighlights.emplace_back(v);
    m_infoItemOrder.push_back(INFO_ITEM_HIGHLIGHT);
}

void Product::SetInfoHeadingLink(const wxString& v)
{
    m_infoHeadingLink = v;
    m_infoItemOrder.push_back(INFO_ITEM_HEADING_LINK);
}

void Product::AddInfoShortDescriptionLink(const wxString& v)
{
    m_infoShortDescriptionLinks.emplace_back(v);
    m_infoItemOrder.push_back(INFO_ITEM_SHORT_DESCRIPTION_LINK);
}

void Product::AddInfoHighlightLink(const wxString& v)
{
    m_infoHighlightLinks.emplace_back(v);
    m_infoItemOrder.push_back(INFO_ITEM_HIGHLIGHT_LINK);
}

wxString UpdateCheckResult::DescribeRefusals() const
{
    wxString text;
    // The catalogue refusal comes first, then one line per refused offer, joined by newlines with
    // none leading or trailing.
    if (m_catalogueTrust.Refused())
        text = DescribeCatalogueTrust(m_catalogueTrust);
    for (const RefusedOffer& offer : m_refusedOffers) {
        if (!text.empty())
            text += wxS("\n");
        text += DescribeRefusedOffer(offer);
    }
    return text;
}

wxString UpdateCheckResult::DescribeRefusedOffer(const RefusedOffer& offer)
{
    wxString text = wxString::Format(_("The offer of product %s was refused and is not offered."), offer.productId) +
                    wxS(" ") + DescribeMetadataRefusal(offer.refusal);
    // The detail is appended only when present, so an offer without one ends at the refusal's
    // description.
    if (!offer.detail.empty())
        text += wxS(" ") + offer.detail;
    return text;
}

const UpdateCheckResult::RefusedOffer* UpdateCheckResult::FindRefusedOffer(const wxString& id) const
{
    // Without this check an empty id would match an offer whose claimed short name is empty.
    if (id.empty())
        return nullptr;
    for (const RefusedOffer& offer : m_refusedOffers)
        if (offer.productId.IsSameAs(id, false) || offer.claimedShortName.IsSameAs(id, false))
            return &offer;
    return nullptr;
}

Product& UpdateCheckResult::AddProduct(const Product& product)
{
    // Returns the stored copy, not the argument; deque::push_back keeps references to earlier
    // elements valid.
    m_products.push_back(product);
    return m_products.back();
}

Product* UpdateCheckResult::FindProductByPackageId(int packageId)
{
    // The walk is linear, and the first product with that id wins if several share it.
    for (Product& product : m_products)
        if (product.GetPackageId() == packageId)
            return &product;
    return nullptr;
}

const Product* UpdateCheckResult::FindProductByPackageId(int packageId) const
{
    for (const Product& product : m_products)
        if (product.GetPackageId() == packageId)
            return &product;
    return nullptr;
}

Product* UpdateCheckResult::FindProductByShortName(const wxString& shortName)
{
    for (Product& product : m_products)
        if (product.ShortNameIs(shortName))
            return &product;
    return nullptr;
}
