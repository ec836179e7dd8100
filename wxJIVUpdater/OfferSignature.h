#pragma once
// The one signature check of an update record's offer, for the update check (every
// catalogue product and the manager's own update) and for the dependency packages alike:
// the envelope published beside the package is fetched and checked against the whole
// record (role "package", the product id as its subject, the record's version and digest,
// a serial not below the product's last record accepted, and at that serial the same
// record), and an accepted offer keeps its key, the package's signed SHA-256, which the
// download, the installer and the manager's hand-over to its update helper check, and the
// SHA-256 of its package definition, the only "config.xml" the download takes.
#include <wx/string.h>

#include "MetadataSignature.h"

class EnvelopeBudget;
class Product;

// Without required signatures the offer is taken unsigned (None). On acceptance the
// product holds the signing key, the package's SHA-256 and the envelope's expiry (the offer's
// bound, Product::GetOfferExpires), and the record's serial is kept
// machine-wide; on a refusal the product is unchanged and the refusal is logged with its
// cause. A record that offers no package has nowhere to publish its envelope: with
// signatures required it is refused as unsigned. budget: the check's time for envelopes
// (null: the envelope's own bound only).
MetadataVerdict CheckOfferSignature(const MetadataKeyring& keyring, Product& product, const wxString& productId,
                                    const SignedRecordFacts& record, EnvelopeBudget* budget = nullptr);

// The manager's own entry of the catalogue offers its package without an update record of
// the release service (no "product_id", or no record for it): its envelope binds the entry
// as the record, in the canonical form of RecordCanonicalText with the entry's version,
// the name "Zarnu Software Manager", its md5, size and address, and the other fields empty,
// under the subject kManagerEntrySubject.
SignedRecordFacts ManagerEntryRecordFacts(const wxString& version, const wxString& md5, const wxString& size,
                                          const wxString& url);
extern const char* const kManagerEntrySubject;  // "VYX"

// Whether an offer still stands: its signed bound (Product::GetOfferExpires, seconds since
// 1970; 0: unsigned, no bound) lies ahead of now. Past it nothing of the offer is downloaded
// and no list shows it as on offer.
bool OfferStillStands(int64_t expires, int64_t nowSeconds = MetadataNow());
