// fuzz-libs: zarnu_engine
// The signature envelope beside the catalogue and the packages, and the keys text of the
// settings, on arbitrary bytes: read, verified against a fixed key (the seeds are signed
// by its private key, which is not kept), and the record binding checked.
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
    if (ParseMetadataEnvelope(text, envelope))
        FormatUtcTime(envelope.expires);
    const MetadataVerdict catalogue = VerifySignedBytes(keyring, "catalogue", true, text, kNow, 5);
    const MetadataVerdict package = VerifyPackageEnvelope(keyring, true, text, kNow, wxS("00112233445566778899aabbccddeeff"),
                                                          wxS("2.1"), wxS("1234"));
    DescribeMetadataRefusal(catalogue.refusal);
    DescribeMetadataRefusal(package.refusal);

    // The same bytes as the settings' keys text.
    const MetadataKeyring fromText = MetadataKeyring::FromText(text, true);
    fromText.KeyCount();
    int64_t seconds = 0;
    ParseUtcTime(text, seconds);
    return 0;
}
