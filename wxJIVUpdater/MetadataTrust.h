#pragma once
// What signed metadata was accepted before, kept machine-wide so that no user, and no new
// account, can be taken back to older metadata: the serial and SHA-256 of the last
// catalogue accepted and the serial of each product's last record (the licence text's under
// its own product id) with what that serial bound (SerialContentSha256). The record lies in the
// policy folder beside the hold policy ("metadata_trust.json"); its writers are root and
// the account that runs the check, so it is taken only through the walk of
// platform/AdministratorFile.h with that account trusted beside root (the file and every
// folder on its path theirs, writable by no one else, no link) and written the same way. An
// account that may not write there (an ordinary one where root owns the folder) keeps to
// the serials kept and adds none.
//
//   {"catalogueSerial": "42", "catalogueSha256": "<hex>", "recordSerials": {"10000301": "7"},
//    "recordSha256": {"10000301": "<hex>"}}
//
// A record written before "recordSha256" was kept is taken without it, but a serial kept
// without its digest may have stood for other content (a signer that gave one serial to a
// whole run): the same serial is not taken again, only a higher one, which fills it in.
// Serials are texts, so that every serial of 64 bits reads back as it was. A record that is
// there but fails the checks, or holds anything else, is ignored with a warning naming why,
// and nothing signed is taken while it is: it is never replaced by a check (that would
// forget the serials it held); an administrator mends or removes it.
#include <cstdint>
#include <map>
#include <string>

#include <wx/string.h>

struct AcceptedMetadata {
    uint64_t catalogueSerial = 0;  // 0: none accepted yet
    std::string catalogueSha256;
    std::map<std::string, uint64_t> recordSerials;    // by product id
    std::map<std::string, std::string> recordSha256;  // by product id: what its kept serial bound
    wxString path;                                  // of the record
    wxString untrustedBecause;  // not empty: the record is there but not taken, and nothing signed may be

    bool Trusted() const { return untrustedBecause.empty(); }
    // "The record of the signed metadata accepted before (<path>) is not taken: <why>.";
    // empty when it is trusted.
    wxString DescribeDistrust() const;
    // Why an offer of serial `offered` is refused as replayed: the serial kept and where.
    wxString DescribeReplay(uint64_t kept, uint64_t offered) const;
};

wxString MetadataTrustFilePath();
AcceptedMetadata ReadAcceptedMetadata();
// Notes an accepted catalogue or record; a lower serial than the one kept leaves it, as
// does a record that is not trusted (false).
bool StoreAcceptedCatalogue(uint64_t serial, const std::string& sha256);
// The record's serial is kept with what it bound (SerialContentSha256 of its envelope); a
// serial not above the one kept leaves it.
bool StoreAcceptedRecordSerial(const std::string& productId, uint64_t serial, const std::string& sha256);
// The serial the product's records must reach, and what it must bind when equal.
struct KeptRecordSerial {
    uint64_t serial = 0;
    std::string sha256;           // empty: none kept
    bool contentUnknown = false;  // a serial kept without what it bound: only a higher one is taken
};
KeptRecordSerial KeptSerialOf(const AcceptedMetadata& accepted, const std::string& productId);
// The serial of the last catalogue accepted; 0 when none was (or the record is not taken).
uint64_t LastAcceptedCatalogueSerial();
