/*
 * Decides which licence text the user must accept and where that text is read from. It compares
 * the catalogue's licence version, the program's release and the version recorded as accepted.
 * Each function first passes the catalogue version through UsableCatalogueLicenseVersion, so a
 * malformed value counts as no catalogue version and the built-in text applies.
 */
#include "LicenseAgreement.h"

#include <wx/filename.h>
#include <wx/intl.h>

#include "Logger.h"
#include "PreferenceFiles.h"
#include "ProgramFolders.h"
#include "UIConstants.h"
#include "VersionCompare.h"
#include "WEJUpdateChecker.h"

namespace {

const wxChar* const kAcceptedEulaVersionKey = wxS("acceptedEulaVersion");

// <executable folder>/updater_lib/Common/License/
wxString BuiltInLicenseFolder()
{
    const wxChar sep = wxFileName::GetPathSeparator();
    return GetExecutableFolderPath() + sep + wxS("updater_lib") + sep + wxS("Common") + sep + wxS("License") + sep;
}

}  // namespace

wxString UsableCatalogueLicenseVersion(const wxString& catalogueVersion)
{
    // Empty passes through unchanged and without a warning.
    if (catalogueVersion.empty() || IsEulaVersionFolderName(catalogueVersion))
        return catalogueVersion;
    VYX_LOG(Warning) << "Ignoring the catalogue's licence version \"" << catalogueVersion << "\": not a dotted number.";
    return wxString();
}

int LicenseToAccept(const wxString& catalogueVersion, const wxString& acceptedVersion)
{
    const wxString usable = UsableCatalogueLicenseVersion(catalogueVersion);
    // The catalogue licence counts only when it compares newer than the release. For example, with
    // catalogue "2.1", release "2.0" and accepted "2.0", inForce is "2.1", which is newer than
    // "2.0", so LICENSE_FROM_CATALOGUE results. Had "2.1" been accepted, the result would be
    // LICENSE_ACCEPTED.
    const bool catalogueInForce = CompareVersions(usable, kProductRelease, wxS(".")) > 0;
    const wxString inForce = catalogueInForce ? usable : kProductRelease;
    if (CompareVersions(inForce, acceptedVersion, wxS(".")) > 0)
        return catalogueInForce ? LICENSE_FROM_CATALOGUE : LICENSE_BUILT_IN;
    return LICENSE_ACCEPTED;
}

wxString LicenseVersionToRecord(int source, const wxString& catalogueVersion)
{
    const wxString usable = UsableCatalogueLicenseVersion(catalogueVersion);
    // The built-in text, or a missing usable catalogue version, records the release as the
    // accepted version.
    return source != LICENSE_BUILT_IN && !usable.empty() ? usable : kProductRelease;
}

wxString LicenseTextPath(int source, const wxString& catalogueVersion)
{
    const wxString usable = UsableCatalogueLicenseVersion(catalogueVersion);
    const wxString fileName = GetEulaFileName();
    if (source != LICENSE_BUILT_IN && !usable.empty()) {
        const wxChar sep = wxFileName::GetPathSeparator();
        const wxString fetched = GetEulaNewFolder() + sep + usable + sep + fileName;
        if (wxFileName::FileExists(fetched))
            return fetched;
        // Falls through to the built-in text when the downloaded file for that version is absent.
        VYX_LOG(Warning) << "Use local EULA file to display. EULA Nurv file is not found at " << fetched;
    }
    return BuiltInLicenseFolder() + fileName;
}

bool RecordLicenseAcceptance(const wxString& version)
{
    VYX_LOG(Info) << "Licence agreement " << version << " accepted";
    // Returns whether the preference write succeeded.
    return SetUpdatePreferences(kAcceptedEulaVersionKey, version);
}

LicenseAgreementVerdict JudgeLicenseAgreement(int source, const wxString& catalogueVersion,
                                              const LicenseTextRefusal& refused)
{
    LicenseAgreementVerdict verdict;
    const wxString usable = UsableCatalogueLicenseVersion(catalogueVersion);
    // The default verdict is returned unless the catalogue text is the one in question and a
    // refusal exists for exactly that version. A refusal of some other version does not block
    // agreement.
    if (source != LICENSE_FROM_CATALOGUE || !refused.Refused() || usable.empty() || refused.version != usable)
        return verdict;
    verdict.mayAgree = false;
    verdict.why =
        wxString::Format(_("The licence agreement (version %s) cannot be accepted: its text was refused."), usable) +
        wxS(" ") + DescribeMetadataRefusal(refused.refusal);
    if (!refused.detail.empty())
        verdict.why += wxS(" ") + refused.detail;
    return verdict;
}
