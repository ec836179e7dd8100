#pragma once
// The one signature check of an update record's offer, for the update check and for the
// dependency packages alike: the envelope published beside the package is fetched and
// checked against the whole record (role "package", the product id as its subject, the
// record's version and digest, a serial not below the product's last record accepted), and
// an accepted offer keeps its key and the package's signed SHA-256, which the download
// and the installer check.
#include <wx/string.h>

#include "MetadataSignature.h"

class Product;

// Without required signatures the offer is taken unsigned (None). On acceptance the
// product holds the signing key and the package's SHA-256 and the record's serial is kept
// machine-wide; on a refusal the product is unchanged and the refusal is logged with its
// cause. A record that offers no package has nowhere to publish its envelope: with
// signatures required it is refused as unsigned.
MetadataVerdict CheckOfferSignature(const MetadataKeyring& keyring, Product& product, const wxString& productId,
                                    const SignedRecordFacts& record);
