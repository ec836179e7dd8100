// The main window's side of the cloud account and of the dependency installation: a row
// that needs a cloud sign-in shows the sign-in page in place of the apps content; the
// cloud pages' commands sign in, sign up or sign out through the local connector, close
// the page or reload the account page; after a sign-in the remembered download starts.
// The end of the dependency installation takes up the update check that waited for it,
// or stops the program when the dependencies cannot be loaded.
#include "WEJUpdaterWindow.h"

#include <vector>

#include <wx/app.h>
#include <wx/clntdata.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/weakref.h>

#include "JIVCustomButton.h"
#include "KeyboardFocus.h"
#include "Logger.h"
#include "ManagerInstall.h"
#include "QIVWebViewPanel.h"
#include "SystemProbes.h"
#include "TabPanel.h"
#include "UIConstants.h"
#include "UIHelpers.h"
#include "UserPanel.h"
#include "VYXDependencies.h"
#include "WEJDllErrorMessage.h"
#include "WEJIds.h"
#include "WEJProductRowUI.h"

namespace {

wxString DependencyLoadErrorText()
{
    return _("Failed to load the dependent files. Please relaunch Zarnu Software Manager.");
}

// The connector calls let events through while they wait, the pending deletion of a
// destroyed window included: every step after one asks whether the window is still there.
bool IsGone(const wxWeakRef<UpdaterWindow>& window)
{
    // A destroyed frame waits for its deletion in the library's list.
    return !window || window->IsBeingDeleted() || wxPendingDelete.Member(window.get());
}

}  // namespace

// ---- Sign-in before a download ----------------------------------------------------------

void UpdaterWindow::OnSignInRequired(wxCommandEvent& event)
{
    m_signInPackageId = event.GetInt();
    GetWebViewPanel()->Show();
    m_webViewPanel->LoadWebPage(QIVUtility::QIVWebPageType::Install);
    m_appsContent->Hide();
    m_appsPage->Layout();
    // The keyboard goes on in the sign-in page, whose fields and buttons Tab then reaches.
    const std::vector<wxWindow*> page = KeyboardStops(m_webViewPanel);
    if (!page.empty()) {
        m_screenFocus = page.front();
        if (IsWebPage(page.front()))
            m_pageWithFocus = page.front();
        FocusControl(page.front());
    }
}

bool UpdaterWindow::IsSignInPageShown() const
{
    const int tab = m_tabPanel->GetSelectedTab();
    return m_signInPackageId != -1 && m_webViewPanel && m_webViewPanel->IsShown() &&
           (tab == ID_TAB_APPS || tab == ID_TAB_EXTENSIONS);
}

void UpdaterWindow::CloseSignInPage()
{
    ProductRow* row = GetRowListItemForPackage(m_signInPackageId);
    ShowUpdatePanel();
    if (row)
        FocusMainContent(row->GetActionButton());
}

// ---- Page commands ------------------------------------------------------------------------

void UpdaterWindow::OnQIVWebViewSessionEnd(wxCommandEvent& event)
{
    // The panel puts the address into the client object and the string alike; the
    // application object, which receives the event, frees the client object.
    wxString url = event.GetString();
    if (auto* data = dynamic_cast<wxStringClientData*>(event.GetClientObject()))
        url = data->GetData();
    const QIVPageCommand command = QIVUtility::GetPageCommand(url);
    // The address may carry tokens: only the command goes to the log.
    VYX_LOG(Debug) << "QIV Webpage action recieved: " << static_cast<int>(command);

    switch (command) {
    case QIVPageCommand::SignIn:
    case QIVPageCommand::SignUp: {
        // After this event: the connector call lets events through, and the page's
        // navigation must have been answered first.
        wxWeakRef<UpdaterWindow> window(this);
        wxTheApp->CallAfter([window, command] {
            if (!IsGone(window))
                window->OnWebSessionEndedDeferred(command);
        });
        break;
    }
    case QIVPageCommand::SignOut:
        if (m_tabPanel->GetSelectedTab() == ID_TAB_ACCOUNT)
            SignOutFromAccountPage();
        break;
    case QIVPageCommand::Close:
        if (IsSignInPageShown())
            CloseSignInPage();
        else
            ShowUpdatePanel();
        break;
    case QIVPageCommand::Refresh:
        if (m_tabPanel->GetSelectedTab() == ID_TAB_ACCOUNT)
            GetUserPanel()->LoadAccountPage();
        break;
    case QIVPageCommand::None: break;
    }
}

void UpdaterWindow::SignOutFromAccountPage()
{
    wxWeakRef<UpdaterWindow> window(this);
    const bool signedIn = QIVUtility::IsUserSignedIn();
    if (IsGone(window))
        return;
    if (!signedIn) {
        GetUserPanel()->LoadAccountPage();
        return;
    }
    QIVUtility::ReportSignOutStarted();
    const bool signedOut = QIVUtility::SignOutQIV();
    QIVUtility::ReportSignOutFinished(signedOut);
    if (IsGone(window))
        return;
    if (signedOut) {
        GetUserPanel()->LoadAccountPage();
        return;
    }
    ShowMessageBoxModal(_("Unable to sign out from Zarnu Account services. Please try again later."), wxS("Message"),
                        wxOK | wxCENTRE, nullptr);
}

void UpdaterWindow::OnWebSessionEndedDeferred(QIVPageCommand command)
{
    if (command != QIVPageCommand::SignIn && command != QIVPageCommand::SignUp)
        return;
    // The connector call below lets events through: a second request meanwhile would open
    // a second sign-in over the first.
    if (m_signInRunning) {
        VYX_LOG(Info) << "A sign-in is running already; the request " << static_cast<int>(command) << " is ignored.";
        return;
    }
    wxWeakRef<UpdaterWindow> window(this);
    m_signInRunning = true;
    const bool signedIn = QIVUtility::IsUserSignedIn();
    if (IsGone(window))
        return;
    if (!signedIn) {
        SetModalDialogShown(true);
        bool success = false;
        if (command == QIVPageCommand::SignIn) {
            QIVUtility::ReportSignInStarted();
            success = QIVUtility::SignInQIV();
            QIVUtility::ReportSignInFinished(success);
        } else {
            QIVUtility::ReportSignUpStarted();
            success = QIVUtility::SignUpQIV();
            QIVUtility::ReportSignUpFinished(success);
        }
        SetModalDialogShown(false);
        if (IsGone(window))
            return;
        if (!success) {
            m_signInRunning = false;
            return;
        }
    }
    m_signInRunning = false;

    const int tab = m_tabPanel->GetSelectedTab();
    if (tab == ID_TAB_APPS || tab == ID_TAB_EXTENSIONS) {
        if (m_signInPackageId == -1)
            return;
        m_appsContent->Show();
        if (m_webViewPanel) {
            m_webViewPanel->Hide();
            m_webViewPanel->LoadWebPage(QIVUtility::QIVWebPageType::None);
        }
        // The focus, gone with the page, comes back in the row of the product.
        if (ProductRow* row = GetRowListItemForPackage(m_signInPackageId)) {
            m_lastFocusHolder = row->GetView();
            // On the control that takes Install's place once the download starts.
            m_focusPackageId = row->GetPackageId();
            m_focusRowControl = RowControl::Action;
            m_placedFocus = nullptr;
        }
        wxCommandEvent download(wxEVT_BUTTON, ID_DOWNLOAD_PACKAGE);
        download.SetInt(m_signInPackageId);
        download.SetExtraLong(m_signInPackageId);
        OnAppsListRowActionButtonDownloadClicked(download);
        m_signInPackageId = -1;
        m_appsPage->Layout();
        m_appsContent->Refresh();
    } else if (tab == ID_TAB_ACCOUNT) {
        GetUserPanel()->LoadAccountPage();
    }
}

// ---- Dependency installation --------------------------------------------------------------

void UpdaterWindow::OnInstallVYXDependencies(wxThreadEvent& event)
{
    const int state = event.GetInt();
    // A package refused for what the release service offered is told with the error, as the
    // engine words it; the error comes whatever the account's rights.
    m_dependencyRefusals = DescribeDependencyRefusals(VYXDependenciesImpl::Refusals());
    if (state == DependencyState::NotInstalled) {
        if (IsUserAdmin() || !m_dependencyRefusals.empty()) {
            VYX_LOG(Error) << "Failed to install KOLP Service.";
            ShowDependencyLoadError();
            return;
        }
        // The program stays, without a working check.
        CreateMessagePanel(this, wxString(),
                           _("You do not have the administrator privileges required to install this application. Log "
                             "on as Administrator to install Zarnu Software Manager."),
                           true, wxString(), nullptr, wxString(), nullptr, false);
        m_busySizer->ShowItems(false);
        return;
    }
    // Installed, or the release service could not be reached: the check that the
    // installation held back runs now.
    if (!m_checkDeferred) {
        // The installation ended before any check asked (a release service that knows
        // neither package answers at once): the check that runs now, or the next one, still
        // has to end with the error instead of a list that works without the dependencies.
        if (state == DependencyState::ServiceUnreachable)
            m_dependenciesMissing = true;
        return;
    }
    if (state == DependencyState::ServiceUnreachable)
        m_dependenciesMissing = true;
    m_checkDeferred = false;
    m_connectorCheckPending = true;
    SetupWebview2FixedVersion();
    CheckIfUpdatesAvailable(false, false);
}

void UpdaterWindow::ShowDependencyLoadError()
{
    // Whichever way the message is closed, the program ends: it cannot work without them.
    wxString text = DependencyLoadErrorText();
    if (!m_dependencyRefusals.empty())
        text += wxS("\n\n") + m_dependencyRefusals;
    ShowDllErrorMessage(nullptr, wxString(), text, wxS("Message"));
    PostExitCommand();
}
