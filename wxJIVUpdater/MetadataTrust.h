#pragma once
// What signed metadata was accepted before, kept machine-wide so that no user, and no new
// account, can be taken back to older metadata: the serial and SHA-256 of the last
// catalogue accepted and the serial of each product's last record. The file lies in the
// policy folder beside the hold policy ("metadata_trust.json"), protected as it is
// (HoldPolicy.h); one that is not trusted is logged and left alone.
//
//   {"catalogueSerial": "42", "catalogueSha256": "<hex>", "recordSerials": {"10000301": "7"}}
//
// Serials are texts, so that every serial of 64 bits reads back as it was.
#include <cstdint>
#include <map>
#include <string>

#include <wx/string.h>

struct AcceptedMetadata {
    uint64_t catalogueSerial = 0;  // 0: none accepted yet
    std::string catalogueSha256;
    std::map<std::string, uint64_t> recordSerials;  // by product id
};

wxString MetadataTrustFilePath();
AcceptedMetadata ReadAcceptedMetadata();
// Notes an accepted catalogue or record; a lower serial than the one kept leaves it.
bool StoreAcceptedCatalogue(uint64_t serial, const std::string& sha256);
bool StoreAcceptedRecordSerial(const std::string& productId, uint64_t serial);
// The serial of the last catalogue accepted; 0 when none was.
uint64_t LastAcceptedCatalogueSerial();
