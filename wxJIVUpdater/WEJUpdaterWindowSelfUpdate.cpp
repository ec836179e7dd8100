// The manager's own update, as the main window drives it: the hand-over to the update
// helper once the manager's package has been downloaded, and, in the new version, the
// continuation (re-registration, a check or an upgrade notice) and the replay of the
// pending-operations file on the rows of the first completed check.
#include "WEJUpdaterWindow.h"

#include <wx/bmpbuttn.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>

#include "Logger.h"
#include "ManagerInstall.h"
#include "PackageFolders.h"
#include "PendingOperations.h"
#include "PreferenceFiles.h"
#include "ProcessRunner.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "RestartMarkers.h"
#include "UIConstants.h"
#include "UIHelpers.h"
#include "VersionCompare.h"
#include "WEJPackageDownloader.h"
#include "WEJProductRowUI.h"
#include "WEJSelfUpdater.h"
#include "platform/Facts.h"

namespace {

constexpr long kOperationClick = 1;
constexpr long kOperationBringUpToDate = 2;

// Other instances are ended from Windows 8.1 (6.3) on: the version compared as a pair,
// so that 10.0 counts as newer.
bool EndsOtherInstances()
{
    const platform::WindowsVersion version = platform::GetWindowsVersion();
    return version.major > 6 || (version.major == 6 && version.minor >= 3);
}

// A folder fit for a line of the reboot batch: none of the characters that end the
// quotes or make the command interpreter do something else.
bool IsPlainBatchFolder(const wxString& folder)
{
    for (const wxUniChar c : folder) {
        if (c < 0x20 || c == 0x7F)
            return false;
        switch (c.GetValue()) {
        case '"':
        case '%':
        case '&':
        case '|':
        case '<':
        case '>':
        case '^': return false;
        default: break;
        }
    }
    return !folder.empty();
}

}  // namespace

// ---- Hand-over -----------------------------------------------------------------------------

void UpdaterWindow::OnDownloadThreadFinished(wxThreadEvent& event)
{
    m_operations->HandleWorkerEvent(event);
}

void UpdaterWindow::DownloadThreadEnded(int packageId, int status)
{
    if (status == DOWNLOAD_STATUS_PAUSED_FOR_EXIT)
        return;

    const Product* offer = m_checkSession.ManagerOffer();
    if (status == DOWNLOAD_STATUS_SUCCESS && m_managerUpdateStarted && offer && offer->GetPackageId() == packageId) {
        SetUpdatePreferences(wxS("su_jivqorm"), m_license.UsageChoice() ? wxS("1") : wxS("0"));
        SelfUpdater updater(this);
        updater.SetNewVersion(offer->GetAvailableVersion());
        updater.SetExpectedSha256(offer->GetSha256());
        if (!updater.InitiateSelfUpdate(offer->GetDownloadFolder(), m_launchMode, wxEmptyString))
            ShowSelfUpdateFailureAndExit(updater.Refusal());
        // Otherwise the helper runs and the exit request is on its way.
        return;
    }

    if (!m_operations->IsInstallerRunning() && !IsBusy() && m_checkButton)
        m_checkButton->Enable(true);
}

void UpdaterWindow::ShowSelfUpdateFailureAndExit(MetadataRefusal refusal)
{
    wxString text = _("Failed to update Zarnu Software Manager. Please try again.");
    if (refusal != MetadataRefusal::None)
        text += wxS("\n\n") + DescribeSelfUpdateRefusal(refusal);
    ShowMessageBoxModal(text, _("Message"), wxOK | wxCENTRE, nullptr);
    PostExitCommand();
}

void UpdaterWindow::NoteFailedSelfUpdate(const wxString& version, bool tellInABox)
{
    m_checkSession.NoteFailedManagerUpdate(version);
    VYX_LOG(Warning) << "The manager update to " << version << " is not offered again in this run.";
    if (!tellInABox)
        return;
    wxString text = _("Zarnu Software Manager could not be updated: the new version could not be installed. This "
                      "version goes on running; the update is offered again at the next start.");
    ShowMessageBoxModal(text, _("Message"), wxOK | wxCENTRE | wxICON_WARNING, nullptr);
}

void UpdaterWindow::ReplayQueuedOperationsAfterCheck()
{
    m_replayQueuedOperations = wxFileName::FileExists(GetSelfUpdateStateFilePath());
    if (m_replayQueuedOperations)
        VYX_LOG(Info) << "The operations queued for after the manager update are run by version " << kProductVersion
                      << " after its first completed check.";
}

bool UpdaterWindow::IsFailedSelfUpdate(const wxString& version) const
{
    return m_checkSession.IsFailedManagerUpdate(version);
}

// ---- Pending-operations file -----------------------------------------------------------------

bool UpdaterWindow::ReadPendingOperations(std::map<wxString, long>& operations)
{
    const wxString path = GetSelfUpdateStateFilePath();
    if (!wxFileName::FileExists(path))
        return false;
    std::vector<PendingOperationLine> lines;
    if (!ReadPendingOperationsFile(path, lines))
        VYX_LOG(Warning) << "Pending operations file could not be read: " << path;
    {
        // Read once only, usable or not.
        wxLogNull quiet;
        if (!wxRemoveFile(path))
            VYX_LOG(Warning) << "Pending operations file could not be deleted: " << path;
    }
    const std::map<wxString, long> read = PendingOperationMap(lines);
    for (const auto& entry : read)
        operations[entry.first] = entry.second;
    return !read.empty();
}

wxArrayString UpdaterWindow::ReadPendingOperationNames()
{
    std::vector<PendingOperationLine> lines;
    ReadPendingOperationsFile(GetSelfUpdateStateFilePath(), lines);
    wxArrayString names;
    for (const wxString& name : PendingOperationNames(lines))
        names.Add(name);
    return names;
}

void UpdaterWindow::StartSelectedOperationsAfterSelfUpdate(const std::map<wxString, long>& operations)
{
    if (m_listWindow) {
        m_listWindow->Refresh();
        m_listWindow->Update();
    }
    VYX_LOG(Info) << "Entered ..";

    for (const auto& [shortName, operation] : operations) {
        VYX_LOG(Info) << " appShortName : " << shortName;
        ProductRow* found = nullptr;
        for (ProductRow* row : m_rows) {
            Product* product = row->GetProduct();
            if (!product)
                continue;
            VYX_LOG(Info) << "Product : " << product->GetName();
            if (product->GetShortName() == shortName) {
                found = row;
                break;
            }
        }
        if (!found)
            continue;
        Product* product = found->GetProduct();
        // The file is user-writable: only products that the catalogue offers are replayed,
        // never a package that is merely left in the registry.
        if (product->GetProductId().empty()) {
            VYX_LOG(Warning) << "Pending operation for " << shortName << " skipped: not a catalogue product";
            continue;
        }
        VYX_LOG(Info) << " found, appWorkflow : " << product->GetWorkflow() << " operation " << operation;

        if (operation == kOperationClick) {
            // Queued, as the click it replays: the row may go before it comes.
            wxWeakRef<ProductRow> row(found);
            CallAfter([row] {
                if (!row)
                    return;
                wxCommandEvent click(wxEVT_BUTTON, ID_ROW_ACTION_BUTTON);
                click.SetExtraLong(row->GetPackageId());
                click.SetEventObject(row->GetView());
                row->OnActionButtonClicked(click);
            });
        } else if (operation == kOperationBringUpToDate) {
            found->ResetAfterOperation(0);
            found->EnableActionButtons(true);
            if (product->GetWorkflow() == WORKFLOW_UPDATE) {
                wxCommandEvent click(wxEVT_BUTTON, ID_ROW_ACTION_BUTTON);
                click.SetEventObject(found->GetView());
                found->OnActionButtonClicked(click);
            } else if (m_license.IsWaiting()) {
                // No install before the licence is accepted: the agreement comes first and
                // then fetches the package, as a click's download does.
                VYX_LOG(Info) << " install waits for the licence agreement";
                AskForLicenseBeforeDownload(found->GetPackageId());
            } else {
                VYX_LOG(Info) << " call SendAutomaticInstallationEventForPackage";
                found->RequestInstall();
            }
        }
    }
}

// ---- Continuation in the new version -----------------------------------------------------------

void UpdaterWindow::ContinueAfterSelfUpdate(const wxString& oldManagerVersion)
{
    SetInstalledVersionInRegistry(kProductVersion);
    m_oldManagerVersion = oldManagerVersion.empty() ? wxString(wxS("1.0")) : oldManagerVersion;
    VYX_LOG(Info) << "Continuing after the self-update from " << m_oldManagerVersion;
    ReplayQueuedOperationsAfterCheck();

    if (CompareVersions(m_oldManagerVersion, wxS("4.0"), wxS(".")) < 0) {
        const wxArrayString names = ReadPendingOperationNames();
        if (IsVelkorinPackageAtMost62() && names.Index(wxS("RUZP"), true) != wxNOT_FOUND) {
            ShowPackageUpgradePanel(&UpdaterWindow::OnManagerNoticeContinue, &UpdaterWindow::OnManagerNoticeCancel);
            m_upgradeNoticeShown = true;
        } else {
            ShowManagerUpgradeNotice();
        }
    } else {
        CopyVYXAndUpdateTasksNRegistry(kProductVersion);
        CheckIfUpdatesAvailable(false, true);
    }

    ShowAndRaise();

    if (EndsOtherInstances())
        TerminateOtherInstances();

    // The old manager's download folder goes at the next restart.
    const wxString folder = GetPackageDownloadFolder(wxS("VYX"), wxEmptyString, false);
    if (folder.empty() || !wxFileName::DirExists(folder))
        return;
    wxString quoted;
    if (!IsPlainBatchFolder(folder) || !QuoteBatchPath(folder, quoted)) {
        VYX_LOG(Warning) << "Manager download folder not removed at restart: unsafe for the batch: " << folder;
        return;
    }
    AppendToRebootBatchFile(wxS("rd /S /Q ") + quoted + wxS(";"));
}
