// The catalogue step of the update check: the catalogue module's record, the offered
// licence-agreement text, and the download and parse of "ProductMaster.xml".
#include <vector>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "CurlCommands.h"
#include "DownloadOutcome.h"
#include "Logger.h"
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

void RemoveOldEulaTexts(const wxString& eulaFolder, const wxString& fileName)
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

    wxString url;
    Product eula;
    if (GetUpdateInfo(eula, m_eulaProductId, GetCachedServerCodebase(), m_automaticCheck, wxS("0.0.0.0")) > 0)
        url = eula.GetConfigUrl();

    const wxString folder = GetEulaNewFolder();
    const wxString versionFolder = folder + wxFileName::GetPathSeparator() + m_eulaNewVersion;
    const wxString target = versionFolder + wxFileName::GetPathSeparator() + fileName;
    VYX_LOG(Trace) << "New EULA Path : " << target;

    if (wxFileName::DirExists(folder))
        RemoveOldEulaTexts(folder, fileName);

    if (url.empty()) {
        VYX_LOG(Error) << "For " << m_eulaProductId << " configUrl is Empty";
        return;
    }
    if (!IsHttpAddress(url)) {
        VYX_LOG(Error) << "Licence text of " << m_eulaProductId << " not fetched: \"" << url
                       << "\" is not an http or https address.";
        return;
    }
    platform::MakeFolders(versionFolder);
    DownloadFileWithCurl(url, target);
}

int UpdateChecker::DownloadProductMasterFile(const wxString& codebase)
{
    ProductMasterRecord record;
    const int status = RetrieveProductMasterRecord(codebase, m_additionalData, record);
    if (status != 1)
        return status < 0 ? status : kCatalogueUnavailable;  // a failed call is never a catalogue

    Product settings;
    ParseProductConfigString(record.settings, settings);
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

    if (record.url.empty())
        return kCatalogueUnavailable;

    const wxString path = GetProductMasterFilePath();
    if (wxFileName::FileExists(path)) {
        const wxLogNull quiet;
        for (int attempt = 1; attempt <= kCatalogueDeleteTries; ++attempt) {
            if (wxRemoveFile(path) || !wxFileName::FileExists(path))
                break;
            wxMilliSleep(kCatalogueDeletePauseMs);
        }
        if (wxFileName::FileExists(path)) {
            VYX_LOG(Info) << "Unable to delete " << path;
            return kCatalogueLocked;
        }
    }

    const int fetched = DownloadFileWithCurl(record.url, path);
    m_certificateProblem = IsCurlCertificateError(fetched);

    bool merrowan = false;
    bool loaded = false;
    m_selfUpdateEntry.clear();
    m_productMasterNodes = ParseProductMasterAndSelfUpdate(path, codebase, m_notifyAll, merrowan, loaded,
                                                           m_selfUpdateEntry);
    const wxULongLong size = wxFileName::FileExists(path) ? wxFileName::GetSize(path) : wxULongLong(0);
    m_catalogueFailure = ClassifyCatalogueFetch(fetched, loaded, size == wxInvalidSize ? 0 : size.GetValue(),
                                                XmlLoadLimits().maxFileBytes);
    return loaded ? kCatalogueReady : kCatalogueUnavailable;
}
