#pragma once
// The product icons the catalogue names, for the update check: each is fetched within its
// byte bound (kIconMaxFileBytes) into a side file, checked, and only then put in place in
// the icon folder. The checks: the SHA-256 the catalogue gives for it (with signed metadata
// the catalogue is signed whole, so an icon is shown only when its bytes are covered by a
// signature: an icon the catalogue gives no digest for is not shown at all), and a PNG
// whose header says at most kIconMaxSide pixels a side, so that no decompression bomb is
// ever decoded. An icon kept from an earlier check passes the same checks at every check (its
// bytes hashed again only when the file changed since they last matched: IconDigestRecord.h)
// and is fetched again when it no longer does. The window checks the header again before
// it decodes a file (PngHeaderAllowsDecoding), since it decodes whatever file a path names.
#include <cstdint>

#include <wx/string.h>

// The most pixels a side of an icon that is decoded.
inline constexpr uint32_t kIconMaxSide = 1024;

enum class IconOutcome {
    Fetched,         // fetched now and checked: in place
    Kept,            // the icon of an earlier check passed the checks again
    NoIcon,          // the catalogue names none
    NotUsable,       // its address is no web address or does not end in a plain file name
    Unsigned,        // signatures are required and the catalogue gives no SHA-256 for it
    NotFetched,      // the download failed (no answer, an error status)
    TooLarge,        // the download passed kIconMaxFileBytes: stopped, nothing kept
    DigestMismatch,  // its bytes are not the ones the catalogue's SHA-256 names
    NotAPng,         // no PNG header
    TooManyPixels,   // its header says more than kIconMaxSide pixels a side (or none)
};

struct IconFetchResult {
    IconOutcome outcome = IconOutcome::NoIcon;
    wxString path;  // the icon file to show; empty unless Fetched or Kept
};

class IconDigestRecords;

// The icon at `url` for the product `productId` (for the log), in `folder`, under the last
// part of the address. `sha256`: the catalogue's digest of it (hex, any letter case; empty
// when it gives none). `records`: the check's records of kept icons (without them a kept
// icon is hashed again).
IconFetchResult FetchProductIcon(const wxString& url, const wxString& folder, const wxString& sha256,
                                 bool signaturesRequired, const wxString& productId,
                                 IconDigestRecords* records = nullptr);

// What the first bytes of the file say: Kept for a PNG header of 1 to kIconMaxSide pixels a
// side, else NotAPng or TooManyPixels (the file is never decoded).
IconOutcome CheckPngHeader(const wxString& path);
// True when the file may be handed to the image decoder.
bool PngHeaderAllowsDecoding(const wxString& path);

// "digest-mismatch", ...: for log lines and tests.
const char* IconOutcomeName(IconOutcome outcome);
