// fuzz-libs: zarnu_engine
// The signature envelope beside the catalogue and the packages, and the keys text of the
// settings, on arbitrary bytes: read, verified against a fixed key (the seeds are signed
// by its private key, which is not kept), its role, subject, serial and expiry judged, and
// the record binding (the canonical record of arbitrary fields) and the content a serial
// stands for checked.
#include <cstddef>
#include <cstdint>
#include <string>

#include "MetadataSignature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const MetadataKeyring keyring =
        MetadataKeyring::FromText("fuzz=MCowBQYDK2VwAyEA1lofGnFPUzcRAkRYmvaNSS05u4b2+Y35oiucONTCb4I=", false);
    const std::string text(reinterpret_cast<const char*>(data), size);
    constexpr int64_t kNow = 1800000000;

    MetadataEnvelope envelope;
    if (ParseMetadataEnvelope(text, envelope)) {
        FormatUtcTime(envelope.expires);
        SerialContentSha256(envelope);
    }
    SignedUse catalogueUse;
    catalogueUse.subject = "10000872";
    catalogueUse.minimumSerial = 5;
    catalogueUse.sha256AtMinimum = Sha256Hex("catalogue");
    const MetadataVerdict catalogue =
        VerifySignedBytes(keyring, catalogueUse, "catalogue", EnvelopeFetch::Of(text), kNow);
    SignedUse packageUse;
    packageUse.role = MetadataRole::Package;
    packageUse.subject = "1234";
    packageUse.version = "2.1";
    packageUse.recordSha256 = Sha256Hex(RecordCanonicalText({"2.1", text, text, text, "", "", "", {text}}));
    packageUse.minimumSerial = 5;
    packageUse.sha256AtMinimum = Sha256Hex("what serial 5 bound");
    const MetadataVerdict package = VerifyPackageEnvelope(keyring, packageUse, EnvelopeFetch::Of(text), kNow,
                                                          wxS("00112233445566778899aabbccddeeff"));
    DescribeMetadataRefusal(catalogue.refusal);
    DescribeMetadataRefusal(package.refusal);

    // The same bytes as the settings' keys text.
    const MetadataKeyring fromText = MetadataKeyring::FromText(text, true);
    fromText.KeyCount();
    int64_t seconds = 0;
    ParseUtcTime(text, seconds);
    return 0;
}
