// The catalogue step of the update check: the catalogue module's record, the offered
// licence-agreement text, and the download and parse of "ProductMaster.xml".
#include <string>
#include <vector>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "CurlCommands.h"
#include "DownloadOutcome.h"
#include "Logger.h"
#include "MetadataTrust.h"
#include "ModuleSettings.h"
#include "PrintServerFacts.h"
#include "ProgramFolders.h"
#include "UIConstants.h"
#include "VersionCompare.h"
#include "WEJUpdateCheckUtility.h"
#include "WEJUpdateChecker.h"
#include "WEJXmlFileParser.h"
#include "XmlSafeLoad.h"
#include "platform/Files.h"

namespace {

constexpr int kCatalogueDeleteTries = 5;
constexpr unsigned long kCatalogueDeletePauseMs = 5000;

}  // namespace

wxString GetEulaNewFolder()
{
    return GetUserDataFolder() + wxFileName::GetPathSeparator() + wxS("EULA_NEW");
}

wxString GetEulaFileName()
{
    return wxS("EULA_") + GetUILanguage() + wxS(".txt");
}

bool IsEulaVersionFolderName(const wxString& version)
{
    if (version.empty() || version.length() > 64)
        return false;
    bool digitBefore = false;
    for (const wxUniChar c : version) {
        if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else if (c == '.' && digitBefore) {
            digitBefore = false;
        } else {
            return false;
        }
    }
    return digitBefore;  // no trailing dot
}

bool ShouldFetchEulaText(const wxString& offeredVersion, const wxString& acceptedVersion)
{
    return !offeredVersion.empty() && CompareVersions(offeredVersion, kProductRelease, wxS(".")) == 1 &&
           CompareVersions(offeredVersion, acceptedVersion, wxS(".")) != 0;
}

void RemoveOldEulaTexts(const wxString& eulaFolder, const wxString& fileName, const wxString& keptVersion)
{
    std::vector<wxString> folders;
    {
        wxDir dir(eulaFolder);
        if (!dir.IsOpened())
            return;
        wxString name;
        for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
            folders.push_back(name);
    }
    const wxLogNull quiet;
    for (const wxString& name : folders) {
        if (name == keptVersion)
            continue;
        const wxString folder = eulaFolder + wxFileName::GetPathSeparator() + name;
        const wxString file = folder + wxFileName::GetPathSeparator() + fileName;
        if (wxFileName::FileExists(file))
            wxRemoveFile(file);
        if (!wxRmdir(folder))
            VYX_LOG(Trace) << "Deleting dir : " << name << " failed";
    }
}

void UpdateChecker::FetchEulaText()
{
    const wxString fileName = GetEulaFileName();

    Product eula;
    SignedRecordFacts record;
    const int found =
        GetUpdateInfo(eula, m_eulaProductId, GetCachedServerCodebase(), m_automaticCheck, wxS("0.0.0.0"), &record);
    const wxString url = found > 0 ? eula.GetConfigUrl() : wxString();

    const wxString folder = GetEulaNewFolder();
    const wxString versionFolder = folder + wxFileName::GetPathSeparator() + m_eulaNewVersion;
    const wxString target = versionFolder + wxFileName::GetPathSeparator() + fileName;
    VYX_LOG(Trace) << "New EULA Path : " << target;

    if (url.empty() || !IsHttpAddress(url)) {
        if (url.empty())
            VYX_LOG(Error) << "For " << m_eulaProductId << " configUrl is Empty (the service answered " << found << ")";
        else
            VYX_LOG(Error) << "Licence text of " << m_eulaProductId << " not fetched: \"" << url
                           << "\" is not an http or https address.";
        // Nothing signed can back the version offered: with signatures required it is not
        // agreed to on the program's own text either.
        MetadataVerdict verdict;
        verdict.refusal = record.sha256.empty() ? MetadataRefusal::RecordMissing : MetadataRefusal::AddressUnusable;
        RefuseEulaText(target, verdict);
        return;
    }
    platform::MakeFolders(versionFolder);
    // The texts of other versions go once the new one has taken its place.
    const wxString fetched = target + wxS(".download");
    const bool tooLarge = FetchFileWithCurl(url, fetched, kLicenceTextMaxBytes).end == FetchEnd::TooLarge;
    const MetadataVerdict verdict = CheckEulaText(fetched, url, record, tooLarge);
    const wxLogNull quiet;
    if (!verdict.Accepted() || !wxRenameFile(fetched, target)) {
        wxRemoveFile(fetched);
        RefuseEulaText(target, verdict);
        return;
    }
    RemoveOldEulaTexts(folder, fileName, m_eulaNewVersion);
}

void UpdateChecker::RefuseEulaText(const wxString& target, const MetadataVerdict& verdict)
{
    if (!m_keyring.SignaturesRequired())
        return;  // no text of that version: the program's own is shown, as before
    // A text of that version accepted before is not shown in place of the one refused now.
    if (wxFileName::FileExists(target)) {
        const wxLogNull quiet;
        wxRemoveFile(target);
    }
    VYX_LOG(Error) << "The licence text of " << m_eulaProductId
                   << " is refused: " << DescribeMetadataRefusal(verdict.refusal) << " " << verdict.detail;
    m_result->AddRefusedOffer({m_eulaProductId, verdict.refusal, verdict.detail, wxString()});
    m_result->SetLicenseTextRefusal({m_eulaNewVersion, verdict.refusal, verdict.detail});
}

MetadataVerdict UpdateChecker::CheckEulaText(const wxString& fetched, const wxString& url,
                                             const SignedRecordFacts& record, bool tooLarge)
{
    MetadataVerdict verdict;
    if (tooLarge) {
        verdict.refusal = MetadataRefusal::ContentTooLarge;  // its signature is not even asked for
        return verdict;
    }
    if (!m_keyring.SignaturesRequired()) {
        if (!wxFileName::FileExists(fetched))
            verdict.refusal = MetadataRefusal::EnvelopeUnavailable;  // nothing came: not kept
        return verdict;
    }
    // The text is shown and accepted as the vendor's: it takes its place only once its own
    // envelope (role licence, bound to the licence's record) was accepted, for the version the
    // signed catalogue offers, and not older than the licence accepted before on this machine.
    const std::string subject(m_eulaProductId.utf8_str());
    const AcceptedMetadata accepted = ReadAcceptedMetadata();
    const KeptRecordSerial kept = KeptSerialOf(accepted, subject);
    SignedUse use;
    use.role = MetadataRole::Licence;
    use.subject = subject;
    use.version = record.version;
    use.recordSha256 = record.sha256;
    use.minimumSerial = kept.serial;
    use.sha256AtMinimum = kept.sha256;
    use.minimumContentUnknown = kept.contentUnknown;
    if (!accepted.Trusted()) {
        verdict.refusal = MetadataRefusal::SerialsUntrusted;
        verdict.detail = accepted.DescribeDistrust();
        return verdict;
    }
    if (record.version != std::string(m_eulaNewVersion.utf8_str())) {
        verdict.refusal = MetadataRefusal::RecordMismatch;
        verdict.detail = wxString::Format(_("The licence's record is of version %s; the catalogue offers %s."),
                                          wxString::FromUTF8(record.version), m_eulaNewVersion);
        return verdict;
    }
    verdict = VerifySignedFile(m_keyring, use, fetched, m_envelopeBudget.Fetch(url), MetadataNow());
    if (verdict.refusal == MetadataRefusal::Replayed || verdict.refusal == MetadataRefusal::SerialReused ||
        verdict.refusal == MetadataRefusal::SerialWithoutDigest)
        verdict.detail = accepted.DescribeReplay(kept.serial, verdict.envelope.serial);
    if (verdict.Accepted())
        StoreAcceptedRecordSerial(subject, verdict.envelope.serial, SerialContentSha256(verdict.envelope));
    return verdict;
}

void UpdateChecker::TakeCatalogueSettings(const wxString& settingsText)
{
    Product settings;
    ParseProductConfigString(settingsText, settings);
    ApplyAcceptedRecordLinks(settings);  // the catalogue's record is taken only from an accepted catalogue
    m_eulaNewVersion = settings.GetEulaNewVersion();
    m_eulaProductId = settings.GetEulaProductId();
    m_qivInstall = settings.GetQivInstall();

    // The version names a folder below "EULA_NEW", here and in the window's licence view.
    if (!m_eulaNewVersion.empty() && !IsEulaVersionFolderName(m_eulaNewVersion)) {
        VYX_LOG(Error) << "Ignoring the offered EULA version \"" << m_eulaNewVersion << "\": not a dotted number.";
        m_eulaNewVersion.clear();
    }
    if (ShouldFetchEulaText(m_eulaNewVersion, m_acceptedEulaVersion))
        FetchEulaText();
}

int UpdateChecker::DownloadProductMasterFile(const wxString& codebase)
{
    ProductMasterRecord record;
    const int status = RetrieveProductMasterRecord(codebase, m_additionalData, record);
    if (status == kNurvAnswerUnreadable)
        m_catalogueFailure = DownloadOutcome::AnswerUnreadable;
    if (status != 1)
        return status < 0 ? status : kCatalogueUnavailable;  // a failed call is never a catalogue

    if (m_keyring.SignaturesRequired()) {
        if (record.url.empty())
            return kCatalogueUnavailable;
        const int catalogue = DownloadSignedCatalogue(record, codebase);
        // The record's settings (licence offer, install flags) are bound by the catalogue's
        // envelope: taken only with a catalogue accepted now.
        if (!m_catalogueTrust.Refused() && !m_catalogueTrust.signedBy.empty())
            TakeCatalogueSettings(record.settings);
        else
            VYX_LOG(Error) << "The catalogue record's settings are not taken: no fresh catalogue was accepted.";
        return catalogue;
    }

    TakeCatalogueSettings(record.settings);
    if (record.url.empty())
        return kCatalogueUnavailable;
    const wxString path = GetProductMasterFilePath();
    if (!RemoveCatalogueFile(path))
        return kCatalogueLocked;
    const int fetched = FetchFileWithCurlBackingOff(record.url, path, CatalogueLimits().maxFileBytes).exitCode;
    m_certificateProblem = IsCurlCertificateError(fetched);
    return ParseCatalogueFile(path, codebase, fetched);
}

bool UpdateChecker::RemoveCatalogueFile(const wxString& path)
{
    if (!wxFileName::FileExists(path))
        return true;
    const wxLogNull quiet;
    for (int attempt = 1; attempt <= kCatalogueDeleteTries; ++attempt) {
        if (wxRemoveFile(path) || !wxFileName::FileExists(path))
            return true;
        wxMilliSleep(kCatalogueDeletePauseMs);
    }
    VYX_LOG(Info) << "Unable to delete " << path;
    return false;
}

int UpdateChecker::ParseCatalogueFile(const wxString& path, const wxString& codebase, int fetchStatus)
{
    bool merrowan = false;
    bool loaded = false;
    m_selfUpdateEntry.clear();
    m_catalogueRefusal.clear();
    XmlLoadStatus read = XmlLoadStatus::Missing;
    m_productMasterNodes =
        ParseProductMasterAndSelfUpdate(path, codebase, m_notifyAll, merrowan, loaded, m_selfUpdateEntry, &read);
    // A file that came whole and that a guard refused is no network failure: the result says
    // which guard. A missing, unreadable or malformed one may be a download cut short.
    if (!loaded && read != XmlLoadStatus::Loaded && read != XmlLoadStatus::Missing &&
        read != XmlLoadStatus::Unreadable && read != XmlLoadStatus::Malformed)
        m_catalogueRefusal = wxString::FromUTF8(DescribeXmlRefusal(read, CatalogueLimits()));
    if (!m_catalogueRefusal.empty())
        m_catalogueFailure =
            read == XmlLoadStatus::TooLarge ? DownloadOutcome::TooLarge : DownloadOutcome::RefusedByGuard;
    else if (!loaded && fetchStatus != 0)
        m_catalogueFailure = ClassifyCatalogueFetch(fetchStatus, false, 0, 0);
    else if (!loaded && read == XmlLoadStatus::Malformed)
        m_catalogueFailure = DownloadOutcome::AnswerUnreadable;  // it came whole: no network fault
    return loaded ? kCatalogueReady : kCatalogueUnavailable;
}

int UpdateChecker::DownloadSignedCatalogue(const ProductMasterRecord& record, const wxString& codebase)
{
    const wxString path = GetProductMasterFilePath();
    const wxString signaturePath = path + wxS(".sig");
    const wxString fetched = path + wxS(".download");
    {
        const wxLogNull quiet;
        wxRemoveFile(fetched);
    }
    const int fetchStatus = FetchFileWithCurlBackingOff(record.url, fetched, CatalogueLimits().maxFileBytes).exitCode;
    m_certificateProblem = IsCurlCertificateError(fetchStatus);
    if (!wxFileName::FileExists(fetched)) {
        m_catalogueFailure = ClassifyCatalogueFetch(fetchStatus, false, 0, XmlLoadLimits().maxFileBytes);
        return kCatalogueUnavailable;  // nothing arrived: a failed check, as without signatures
    }
    const EnvelopeFetch envelope = m_envelopeBudget.Fetch(record.url);

    // Of the catalogue's role and module, binding its record, no older than the last one
    // accepted on this machine, and the same serial only for the same catalogue.
    const AcceptedMetadata accepted = ReadAcceptedMetadata();
    SignedUse use;
    use.role = MetadataRole::Catalogue;
    use.subject = std::string(kProductMasterModuleId.utf8_str());
    use.version = record.facts.version;
    use.recordSha256 = record.facts.sha256;
    use.minimumSerial = accepted.catalogueSerial;
    use.sha256AtMinimum = accepted.catalogueSha256;
    use.minimumContentUnknown = accepted.catalogueSerial > 0 && accepted.catalogueSha256.empty();
    const int64_t now = MetadataNow();
    MetadataVerdict verdict = VerifySignedFile(m_keyring, use, fetched, envelope, now);
    // Without a record to trust, no serial can be held against the catalogue: nothing new is taken.
    if (!accepted.Trusted()) {
        verdict.refusal = MetadataRefusal::SerialsUntrusted;
        m_catalogueTrust.detail = accepted.DescribeDistrust();
    } else if (verdict.refusal == MetadataRefusal::Replayed ||
               verdict.refusal == MetadataRefusal::SerialWithoutDigest) {
        m_catalogueTrust.detail = accepted.DescribeReplay(accepted.catalogueSerial, verdict.envelope.serial);
    }
    if (verdict.Accepted()) {
        if (!RemoveCatalogueFile(path))
            return kCatalogueLocked;
        if (!wxRenameFile(fetched, path) || !platform::AtomicWriteFile(signaturePath, envelope.text)) {
            VYX_LOG(Error) << "The accepted catalogue could not be put in place: " << path;
            return kCatalogueUnavailable;
        }
        // A machine whose policy folder this account may not write keeps the serial it has
        // (logged): the catalogue was checked, and a check that could never pass helps no one.
        StoreAcceptedCatalogue(verdict.envelope.serial, verdict.envelope.sha256);
        m_catalogueTrust.signedBy = wxString::FromUTF8(verdict.envelope.keyId);
        m_catalogueTrust.serial = verdict.envelope.serial;
        m_catalogueTrust.expires = verdict.envelope.expires;
        VYX_LOG(Info) << "Catalogue accepted: " << DescribeCatalogueTrust(m_catalogueTrust);
        return ParseCatalogueFile(path, codebase);
    }

    {
        const wxLogNull quiet;
        wxRemoveFile(fetched);
    }
    m_catalogueTrust.refusal = verdict.refusal;
    // The last catalogue accepted stays in use while its own envelope still holds with
    // today's keys (a withdrawn key takes its catalogues with it) and until its own expiry.
    std::string keptText;
    MetadataEnvelope keptEnvelope;
    const bool kept = wxFileName::FileExists(path) && platform::ReadWholeFile(signaturePath, keptText) &&
                      ParseMetadataEnvelope(keptText, keptEnvelope);
    SignedUse keptUse = use;
    keptUse.version = keptEnvelope.version;  // its record was taken when it was accepted
    keptUse.recordSha256 = keptEnvelope.record;
    keptUse.minimumSerial = 0;
    keptUse.sha256AtMinimum.clear();
    keptUse.minimumContentUnknown = false;
    const MetadataVerdict keptVerdict =
        VerifySignedFile(m_keyring, keptUse, path, EnvelopeFetch::Of(keptText), kIgnoreExpiry);
    if (kept && keptVerdict.Accepted() && keptVerdict.signedByKey) {
        m_catalogueTrust.signedBy = wxString::FromUTF8(keptVerdict.envelope.keyId);
        m_catalogueTrust.serial = keptVerdict.envelope.serial;
        m_catalogueTrust.expires = keptVerdict.envelope.expires;
        if (keptVerdict.envelope.expires <= now)
            m_catalogueTrust.lastGoodExpired = true;
        else
            m_catalogueTrust.lastGoodInUse = true;
    }
    VYX_LOG(Error) << DescribeCatalogueTrust(m_catalogueTrust);
    return m_catalogueTrust.lastGoodInUse ? ParseCatalogueFile(path, codebase) : kCatalogueUnavailable;
}
