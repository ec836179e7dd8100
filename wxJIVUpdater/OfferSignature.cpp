#include "OfferSignature.h"

#include <atomic>

#include <wx/filename.h>
#include <wx/utils.h>

#include "Logger.h"
#include "ProgramFolders.h"
#include "Product.h"

namespace {

// A scratch file of its own per fetch: the dependency thread and an update check may ask
// at the same time.
wxString EnvelopeScratchPath()
{
    static std::atomic<unsigned> counter{0};
    return GetUserDataFolder() + wxFileName::GetPathSeparator() +
           wxString::Format(wxS("RecordSignature-%lu-%u.download"), static_cast<unsigned long>(wxGetProcessId()),
                            counter.fetch_add(1));
}

}  // namespace

MetadataVerdict CheckOfferSignature(const MetadataKeyring& keyring, Product& product, const wxString& productId)
{
    if (!keyring.SignaturesRequired() || product.GetUrl().empty())
        return MetadataVerdict();  // unsigned, as before; or a record that offers no package
    std::string envelope;
    const bool published = FetchEnvelope(product.GetUrl(), EnvelopeScratchPath(), envelope);
    MetadataVerdict verdict = VerifyPackageEnvelope(keyring, published, envelope, MetadataNow(), product.GetMd5(),
                                                    product.GetAvailableVersion(), productId);
    if (!verdict.Accepted()) {
        VYX_LOG(Error) << "The update record of PID:" << productId
                       << " is refused: " << DescribeMetadataRefusal(verdict.refusal);
        return verdict;
    }
    product.SetOfferSignedBy(wxString::FromUTF8(verdict.envelope.keyId));
    product.SetSha256(wxString::FromUTF8(verdict.envelope.sha256));
    return verdict;
}
