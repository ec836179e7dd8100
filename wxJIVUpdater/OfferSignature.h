#pragma once
// The one signature check of an update record's offer, for the update check and for the
// dependency packages alike: the envelope published beside the package is fetched and
// checked against the record, and an accepted offer keeps its key and the package's
// signed SHA-256, which the download and the installer check.
#include <wx/string.h>

#include "MetadataSignature.h"

class Product;

// Without required signatures the offer is taken unsigned (None). On acceptance the
// product holds the signing key and the package's SHA-256; on a refusal it is unchanged
// and the refusal is logged with its cause.
MetadataVerdict CheckOfferSignature(const MetadataKeyring& keyring, Product& product, const wxString& productId);
