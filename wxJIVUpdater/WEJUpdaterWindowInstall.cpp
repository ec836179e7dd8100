// The main window's installation queue: install and uninstall requests are checked,
// confirmed where needed and queued; one installer thread works through the queue and
// reports back; when the queue is done the window refreshes its rows and tells the
// job-management client. User-interface thread only.
#include "WEJUpdaterWindow.h"

#include <algorithm>
#include <memory>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/thread.h>

#include "AnalyticsConsent.h"
#include "HoldPolicy.h"
#include "InstallNotice.h"
#include "Logger.h"
#include "OperationPlan.h"
#include "OutsideText.h"
#include "ModuleSettings.h"
#include "PrintServerFacts.h"
#include "RestartMarkers.h"
#include "UIConstants.h"
#include "UIHelpers.h"
#include "WEJDataReporter.h"
#include "WEJIds.h"
#include "WEJMessageDialog.h"
#include "WEJPackageInstaller.h"
#include "WEJPreferencesPanel.h"
#include "WEJProductRowUI.h"
#include "WEJTaskBarIcon.h"

namespace {

const char* const kDeletePreferencesOption = "delete_pref";

// The installer thread asks to show a command before it runs it. A message box belongs to
// the user-interface thread: the request is handed over and the thread waits until the
// box is closed, so that the command runs only after the user has seen it.
void ShowInstallCommand(const wxString& text)
{
    if (wxThread::IsMain()) {
        ShowMessageBoxModal(text, kProductName, wxOK, nullptr);
        return;
    }
    if (!wxTheApp)
        return;
    auto closed = std::make_shared<wxSemaphore>(0, 1);
    wxTheApp->CallAfter([text, closed] {
        ShowMessageBoxModal(text, kProductName, wxOK, nullptr);
        closed->Post();
    });
    closed->Wait();
}

}  // namespace

void UpdaterWindow::OnAppsListRowActionButtonInstallClicked(wxThreadEvent& event)
{
    const int operation = event.GetId() == ID_UNINSTALL_PACKAGE ? OPERATION_UNINSTALL : OPERATION_INSTALL;
    PackageEventData data = event.GetPayload<PackageEventData>();
    const int packageId = data.packageId;
    // The lookup logs "Not able to find row with package ID: " for an unknown package.
    ProductRow* row = GetRowListItemForPackage(packageId);
    Product* product = row ? row->GetProduct() : nullptr;
    if (!product)
        return;
    VYX_LOG(Info) << product->GetName();

    if (operation == OPERATION_UNINSTALL) {
        const std::optional<PackageEventData> request = AskToRemove(*row);
        if (!request)
            return;
        data = *request;
    } else {
        // A package fetched before its hold came is not installed either.
        if (PlanProductInstall(*product).verdict == PlanVerdict::Held) {
            VYX_LOG(Info) << "Package " << packageId << " is not installed: " << DescribeHold(*product);
            row->ResetAfterQueueRemoval();
            return;
        }
        const wxString packageFile =
            wxFileName(product->GetDownloadFolder(), product->GetPackageFileName()).GetFullPath();
        if (product->GetPackageFileName().empty() || !wxFileName::FileExists(packageFile)) {
            row->ResetAfterQueueRemoval();
            const int answer =
                ShowMessageBoxModal(_("The installer package is not present in your system. Do you wish to download?"),
                                    kProductName, wxYES_NO, this);
            if (answer == wxYES) {
                row->ResetToInstall();
                DownloadUpdate(false, packageId);
            }
            return;
        }
        data = MakeInstallRequest(*product);
    }

    m_operations->Enqueue(data);

    if (!m_operations->IsInstallerRunning()) {
        if (m_taskBarIcon)
            m_taskBarIcon->StartAnimation();
        PublishPreferencesForReporting();
        if (IsZarnuServer()) {
            DataReporter::SetStaticData(
                wxS("jdfInstalledVersion"),
                GetLocalServerComponentVersion(DataReporter::GetStaticData(wxS("zarnuCodebase"))));
        }
        StartPackageInstallationInBackground();
    } else {
        row->ShowWaiting();
    }
}

std::optional<PackageEventData> UpdaterWindow::AskToRemove(ProductRow& row)
{
    Product& product = *row.GetProduct();
    const ProductList& products = m_checkSession.Current().GetProducts();
    PlanOptions options;
    options.frontEnd = PlanFrontEnd::Window;
    // A removal asked for while others wait: the queue's end takes them all together.
    for (const int packageId : m_operations->QueuedRemovals()) {
        const auto queued = std::find_if(products.begin(), products.end(), [packageId](const Product& other) {
            return other.GetPackageId() == packageId;
        });
        if (queued != products.end())
            options.queuedRemovals.push_back(&*queued);
    }
    const OperationPlan plan = PlanOperation(PlanKind::Remove, {&product}, products, options);
    const ProductPlan& step = plan.steps.front();
    switch (step.verdict) {
    case PlanVerdict::Runs: break;
    case PlanVerdict::RequiredByAnother:
        ShowMessageBoxModal(
            _("If you want to uninstall Zarnu Skarnel Suite, you must uninstall Zarnu Tessaline Package "
              "instead. Zarnu Skarnel Suite is required by Zarnu Tessaline, which is installed on this "
              "machine. Uninstalling Zarnu Tessaline Package automatically removes Zarnu Skarnel Suite."),
            kProductName, wxOK, nullptr);
        row.ResetOperationState();
        return std::nullopt;
    default:
        // Resources missing; the row offers no removal of a product that is not installed
        // or of the manager itself.
        VYX_LOG(Info) << "Removal of " << product.GetShortName() << " not started: " << PlanVerdictName(step.verdict);
        ShowMessageBoxModal(_("Installation resources are missing. Zarnu Software Manager will not be able "
                              "to manage installed package."),
                            kProductName, wxOK, nullptr);
        row.ResetOperationState();
        return std::nullopt;
    }

    std::map<wxString, wxString> choices;
    std::map<wxString, bool> ticked;
    if (step.hasPreferences)
        choices[kDeletePreferencesOption] = _("Delete saved preferences.");
    // The question names what goes, as the row shows it. When nothing stays installed the
    // manager goes too and the computer restarts at once: said, and not the answer Return gives.
    const wxString name = BoundOutsideText(product.GetName(), kShownNameLength);
    const wxString question =
        plan.removesManager
            ? wxString::Format(_("Uninstalling %s leaves no product installed: Zarnu Software Manager then "
                                 "uninstalls itself too, and the computer must restart. Are you sure you want to "
                                 "uninstall %s?"),
                               name, name)
            : wxString::Format(product.IsExtension() == 1 ? _("Are you sure you want to uninstall the extension %s?")
                                                          : _("Are you sure you want to uninstall %s?"),
                               name);
    const OptionsDefault answer = plan.removesManager ? OptionsDefault::Cancel : OptionsDefault::Ok;
    if (ShowOptionsDialog(this, question, _("Confirm"), choices, ticked, answer) != wxID_OK) {
        row.ResetOperationState();
        EnableRowButtons(true);
        return std::nullopt;
    }
    const auto deletePreferences = ticked.find(kDeletePreferencesOption);
    return MakeUninstallRequest(product,
                                step.hasPreferences && deletePreferences != ticked.end() && deletePreferences->second);
}

void UpdaterWindow::StartPackageInstallationInBackground()
{
    // The engine has no windows: it shows the install command through this window library.
    PackageInstaller::SetInstallCommandNotifier(&ShowInstallCommand);

    if (m_operations->StartInstaller(m_checkSession.Current().GetProducts())) {
        if (m_checkButton)
            m_checkButton->Disable();
        return;
    }
    wxLogError("Can't create thread for installing package!");
    if (m_checkButton)
        m_checkButton->Enable();
    if (m_taskBarIcon)
        m_taskBarIcon->SetUpdatesIcon();
}

void UpdaterWindow::OnRemoveQueuedOperation(wxCommandEvent& event)
{
    // The front entry is the running operation: its row offers no cancel.
    m_operations->RemoveWaitingOperation(static_cast<int>(event.GetExtraLong()));
}

void UpdaterWindow::OnInstallStarted(wxThreadEvent& event)
{
    m_operations->HandleWorkerEvent(event);
}

void UpdaterWindow::OnInstallProgress(wxThreadEvent& event)
{
    m_operations->HandleWorkerEvent(event);
}

void UpdaterWindow::OnInstallStatus(wxThreadEvent& event)
{
    m_operations->HandleWorkerEvent(event);
}

void UpdaterWindow::OnInstallCompleted(wxThreadEvent& event)
{
    m_operations->HandleWorkerEvent(event);
}

void UpdaterWindow::InstallStarted(int packageId, int operation)
{
    m_activeRow = GetRowListItemForPackage(packageId);
    if (m_activeRow)
        m_activeRow->ShowOperationProgress(operation);
}

void UpdaterWindow::InstallProgress(int /*packageId*/, int percent, const wxString& text)
{
    if (!m_activeRow)
        return;
    if (percent == -1 || m_activeRow->GetGaugeValue() < percent || !text.empty())
        m_activeRow->UpdateProgress(percent, text);
}

void UpdaterWindow::InstallFinished(const InstallStatus& status)
{
    const int operation = status.operation;
    const int packageId = status.packageId;
    const bool succeeded = status.succeeded;

    if (m_activeRow) {
        m_activeRow->ResetAfterOperation(succeeded ? operation : 0);
        RefreshRowAfterOperation(m_activeRow, operation);
    }

    Product* product = m_checkSession.Current().FindProductByPackageId(packageId);
    if (!product)
        return;
    product->SetInstallState(succeeded ? INSTALL_STATE_SUCCEEDED : INSTALL_STATE_FAILED);

    // The record itself goes when the installer has ended (DropLeftRecords); its row now.
    if (m_checkSession.NoteOperationEnded(*product, succeeded) == CheckSession::FinishedRecord::Stays)
        return;
    if (m_activeRow) {
        ProductRow* row = m_activeRow;
        m_activeRow = nullptr;
        RemoveRowFromLists(row);
        ForgetRowName(row);
        m_rows.remove(row);
        m_downloadRows.erase(packageId);
        JIVListRowPanel* view = row->GetView();
        if (view) {
            DiscardPanel(view);
            view->Hide();
            view->BindRow(nullptr);
        }
        UpdateListHeaders();
        m_listSizer->Layout();
        CallAfter([row, view] {
            if (view)
                view->Destroy();
            delete row;
        });
    }
}

void UpdaterWindow::InstallQueueEnded(const InstallQueueEnd& end)
{
    const int restartLevel = end.restartLevel;
    const bool succeeded = end.succeeded;

    if (!IsBusy() && m_checkButton)
        m_checkButton->Enable();
    if (m_launchMode == LAUNCH_AFTER_SELF_UPDATE)
        m_launchMode = LAUNCH_NORMAL;
    for (ProductRow* row : m_rows) {
        if (!row->IsCheckingForUpdates())
            row->EnableActionButtons(true);
    }
    m_listSizer->Layout();

    if (QormAnalyticsFlagFileExists())
        m_license.NoteUsageChoice(IsQormAnalyticsFlagEnabled());
    if (PreferencesPanel* preferences = GetPreferencesPanel())
        preferences->ApplyUsageInformationAfterInstall(true, m_license.UsageChoice());

    const bool restartWaiting = end.restartWaiting;
    // The balloon names what the queue did: the operations the engine kept for its end.
    const InstallNotice notice = DescribeFinishedOperations(FinishedOperationsOf(end.finished), restartWaiting);
    if (succeeded) {
        VYX_LOG(Info) << "Install succeeded.";
        ShowTrayNotification(notice.title, notice.text);
        if (!restartWaiting) {
            if (m_taskBarIcon)
                m_taskBarIcon->SetNormalIcon();
        } else {
            VYX_LOG(Info) << "Install Complete , Restart Popup with option : " << restartLevel;
            ShowWarningMessageWindow(
                _("Restart required"), _("Please restart your computer for the applied changes to take effect."),
                _("Restart Now"), restartLevel == RESTART_FORCED ? wxString() : wxString(_("Restart Later")));
            if (m_taskBarIcon)
                m_taskBarIcon->SetUpdatesIcon();
            return;
        }
    } else {
        VYX_LOG(Info) << "Install failed.";
        if (m_taskBarIcon)
            m_taskBarIcon->SetUpdatesIcon();
        if (restartLevel == RESTART_FORCED) {
            VYX_LOG(Info) << "Installation failed, Restart Now";
            ShowTrayNotification(notice.title, notice.text);
            ShowWarningMessageWindow(_("Restart required"),
                                     _("Installation has failed. You must restart your computer in order to continue."),
                                     _("Restart Now"), wxString());
            return;
        }
        ShowTrayNotification(notice.title, notice.text);
    }

    m_checkSession.DropLeftRecords();
    WriteUpdatesJson();
    m_keepLaunchRequest = true;
    ShowProductsList();
    if (m_ipcSender)
        m_ipcSender->SendIpcMessage(wxS("RefreshInstalledApps"), wxS("RUZ IPC Window"));
}
