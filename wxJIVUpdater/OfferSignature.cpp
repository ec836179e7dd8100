/*
 * Checks an update record's offer against its envelope: the record's version and digest plus the
 * serial last kept for the product id form a SignedUse, the envelope is fetched from the product's
 * URL and verified, and only an accepted offer stores its serial and copies the envelope's key,
 * digests and expiry to the product. Also builds the record facts of the manager's own entry and
 * tests whether an offer has expired.
 */
#include "OfferSignature.h"

#include "EnvelopeBudget.h"
#include "Logger.h"
#include "MetadataTrust.h"
#include "Product.h"

const char* const kManagerEntrySubject = "VYX";

MetadataVerdict CheckOfferSignature(const MetadataKeyring& keyring, Product& product, const wxString& productId,
                                    const SignedRecordFacts& record, EnvelopeBudget* budget)
{
    if (!keyring.SignaturesRequired())
        return MetadataVerdict();  // unsigned, as before
    const std::string subject(productId.utf8_str());
    SignedUse use;
    use.role = MetadataRole::Package;
    use.subject = subject;
    use.version = record.version;
    use.recordSha256 = record.sha256;
    const AcceptedMetadata accepted = ReadAcceptedMetadata();
    // The kept serial is the floor; the verifier also gets its digest, or the flag that its
    // content is unknown, to hold a record at that same serial to the same content.
    const KeptRecordSerial kept = KeptSerialOf(accepted, subject);
    use.minimumSerial = kept.serial;
    use.sha256AtMinimum = kept.sha256;
    use.minimumContentUnknown = kept.contentUnknown;
    MetadataVerdict verdict;
    if (!accepted.Trusted()) {
        // No serial to hold the record against (the record's reason is logged where it was read).
        verdict.refusal = MetadataRefusal::SerialsUntrusted;
    } else {
        const wxString& url = product.GetUrl();
        // An empty URL is verified as an empty fetch; the budget, when given, bounds the time the
        // fetch may take.
        const EnvelopeFetch envelope = url.empty() ? EnvelopeFetch() : budget ? budget->Fetch(url) : FetchEnvelope(url);
        verdict = VerifyPackageEnvelope(keyring, use, envelope, MetadataNow(), product.GetMd5());
        if (verdict.refusal == MetadataRefusal::Replayed || verdict.refusal == MetadataRefusal::SerialReused ||
            verdict.refusal == MetadataRefusal::SerialWithoutDigest)
            verdict.detail = accepted.DescribeReplay(use.minimumSerial, verdict.envelope.serial);
    }
    if (!verdict.Accepted()) {
        VYX_LOG(Error) << "The update record of PID:" << productId
                       << " is refused: " << DescribeMetadataRefusal(verdict.refusal) << " " << verdict.detail;
        return verdict;
    }
    // Stored only on acceptance and before the product is changed, so a refused record never
    // raises the floor.
    StoreAcceptedRecordSerial(subject, verdict.envelope.serial, SerialContentSha256(verdict.envelope));
    product.SetOfferSignedBy(wxString::FromUTF8(verdict.envelope.keyId));
    product.SetSha256(wxString::FromUTF8(verdict.envelope.sha256));
    product.SetSignedDefinitionSha256(wxString::FromUTF8(verdict.envelope.definition));
    product.SetOfferExpires(verdict.envelope.expires);
    return verdict;
}

SignedRecordFacts ManagerEntryRecordFacts(const wxString& version, const wxString& md5, const wxString& size,
                                          const wxString& url)
{
    RecordFields fields;
    fields.version = std::string(version.utf8_str());
    fields.name = "Zarnu Software Manager";
    fields.md5 = std::string(md5.utf8_str());
    fields.size = std::string(size.utf8_str());
    fields.urls.push_back(std::string(url.utf8_str()));
    return {fields.version, Sha256Hex(RecordCanonicalText(fields))};
}

bool OfferStillStands(int64_t expires, int64_t nowSeconds)
{
    // Strictly later: with expires 100, a now of 100 already ends the offer, while 0 never ends
    // it.
    return expires == 0 || expires > nowSeconds;
}
