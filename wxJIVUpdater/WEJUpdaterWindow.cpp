#include "WEJUpdaterWindow.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <wx/accel.h>
#include <wx/animate.h>
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/iconbndl.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "AccessibleControls.h"
#include "AnalyticsConsent.h"
#include "JIVCustomButton.h"
#include "KeyboardFocus.h"
#include "LaunchRequest.h"
#include "Logger.h"
#include "NonAdminWarningPanel.h"
#include "OperationPlan.h"
#include "ProgramFolders.h"
#include "ProgramImages.h"
#include "QIVWebViewPanel.h"
#include "SystemProbes.h"
#include "TabPanel.h"
#include "UIHelpers.h"
#include "UpdatesFile.h"
#include "UserPanel.h"
#include "WEJPreferencesPanel.h"
#include "WEJProductRowUI.h"
#include "WEJTaskBarIcon.h"
#include "WarningMessageDialog.h"
#include "platform/Root.h"

namespace {

constexpr int kWindowWidth = 660;
constexpr int kWindowHeight = 655;
// Below any work area the window fits: the toolkit never takes the frame smaller. A frame
// the toolkit sized while the window manager's frame extents were still unknown could
// otherwise be left at a pixel or two (seen on a loaded machine).
constexpr int kMinWindowWidth = 320;
constexpr int kMinWindowHeight = 240;
constexpr int kStatusTextWrapWidth = 560;

// Relative to the working folder, which the application start sets to the executable's.
const wxString kWindowIconFile = wxS("updater_lib\\Win\\vyx.ico");

constexpr long kPanelStyle = wxTAB_TRAVERSAL | wxBORDER_NONE;

wxPanel* CreatePlainPanel(wxWindow* parent)
{
    return new PlainPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, kPanelStyle, wxS("panel"));
}

bool HasShownItem(const wxSizer* sizer)
{
    for (const wxSizerItem* item : sizer->GetChildren()) {
        if (item->IsShown())
            return true;
    }
    return false;
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(UpdaterWindow, wxFrame)
    EVT_BUTTON(ID_LICENSE_AGREE, UpdaterWindow::OnLicenseAgree)
    EVT_BUTTON(ID_CANCEL_DOWNLOAD, UpdaterWindow::OnCancelDownload)
    EVT_BUTTON(ID_PAUSE_DOWNLOAD, UpdaterWindow::OnPauseDownload)
    EVT_BUTTON(ID_RESUME_DOWNLOAD, UpdaterWindow::OnResumeDownload)
    EVT_BUTTON(ID_CHECK_FOR_UPDATES, UpdaterWindow::OnCheckForUpdatesButton)
    EVT_BUTTON(ID_DOWNLOAD_PACKAGE, UpdaterWindow::OnAppsListRowActionButtonDownloadClicked)
    EVT_BUTTON(ID_REMOVE_QUEUED_OPERATION, UpdaterWindow::OnRemoveQueuedOperation)
    EVT_BUTTON(ID_WARNING_DIALOG_CHOICE, UpdaterWindow::OnWarningDialogChoice)
    EVT_BUTTON(wxID_EXIT, UpdaterWindow::HideMainWindow)
    EVT_TIMER(ID_DOWNLOAD_RETRY_TIMER, UpdaterWindow::OnDownloadRetryTimer)
    EVT_TIMER(ID_EXIT_WAIT_TIMER, UpdaterWindow::OnAppExitWaitTimerEvent)
    EVT_MENU(ID_CLOSE_WINDOW_ACCEL, UpdaterWindow::OnCloseWindow)
    EVT_MENU(ID_EXIT_APPLICATION, UpdaterWindow::OnExitButtonClicked)
    EVT_MENU(ID_SIGN_IN_REQUIRED, UpdaterWindow::OnSignInRequired)
    EVT_BUTTON(ID_LICENSE_CANCEL, UpdaterWindow::OnLicenseCancel)
    EVT_BUTTON(ID_TAB_CHANGED, UpdaterWindow::OnTabChanged)
    EVT_THREAD(ID_INSTALL_PACKAGE, UpdaterWindow::OnAppsListRowActionButtonInstallClicked)
    EVT_THREAD(ID_UNINSTALL_PACKAGE, UpdaterWindow::OnAppsListRowActionButtonInstallClicked)
    EVT_THREAD(ID_DOWNLOAD_STARTED, UpdaterWindow::OnComponentDownloadProgressStarted)
    EVT_THREAD(ID_DOWNLOAD_COMPLETED, UpdaterWindow::OnDownloadComponentCompleted)
    EVT_THREAD(ID_INSTALL_STARTED, UpdaterWindow::OnInstallStarted)
    EVT_THREAD(ID_INSTALL_STATUS, UpdaterWindow::OnInstallStatus)
    EVT_THREAD(ID_DOWNLOAD_PROGRESS, UpdaterWindow::OnDownloadThreadUpdate)
    EVT_THREAD(ID_DOWNLOAD_THREAD_FINISHED, UpdaterWindow::OnDownloadThreadFinished)
    EVT_THREAD(ID_INSTALL_PROGRESS, UpdaterWindow::OnInstallProgress)
    EVT_THREAD(ID_INSTALL_COMPLETED, UpdaterWindow::OnInstallCompleted)
    EVT_THREAD(ID_INSTALL_DEPENDENCIES, UpdaterWindow::OnInstallVYXDependencies)
    EVT_TEXT_URL(ID_LICENSE_TEXT, UpdaterWindow::OnLicenseTextUrl)
    EVT_CLOSE(UpdaterWindow::OnCloseWindow)
    EVT_MOVE(UpdaterWindow::OnMove)
    EVT_ICONIZE(UpdaterWindow::OnIconize)
wxEND_EVENT_TABLE()
    // clang-format on

    UpdaterWindow::UpdaterWindow(WEJTaskBarIcon* taskBarIcon)
    : wxFrame(nullptr, wxID_ANY, kProductName, wxDefaultPosition, wxSize(kWindowWidth, kWindowHeight),
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX, wxS("frame")),
      m_operations(std::make_unique<PackageOperations>(this, static_cast<OperationObserver&>(*this))),
      m_taskBarIcon(taskBarIcon)
{
    CreateUI();
    m_launchMode = LAUNCH_NORMAL;
    // The usage-data choice stored by an earlier agreement, until the user makes another.
    m_license.NoteUsageChoice(IsQormAnalyticsFlagEnabled());

    m_ipcSender = new IpcMessageSender();
    m_ipcChannel = new IpcChannel(this);

    wxAcceleratorEntry closeEntry(wxACCEL_CTRL, 'W', ID_CLOSE_WINDOW_ACCEL);
    SetAcceleratorTable(wxAcceleratorTable(1, &closeEntry));
    Bind(wxEVT_CHAR_HOOK, &UpdaterWindow::OnWindowCharHook, this);
    Bind(EVT_LEAVE_WEB_PAGE, &UpdaterWindow::OnLeaveWebPage, this);
    Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
        event.Skip();
        KeepFocusOnScreen();
    });
    // What changed while the window was away (a row's name or state) is placed as laid out
    // once it is back.
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
        event.Skip();
        if (event.GetActive())
            AllocateChildrenAsPlaced(m_backgroundPanel);
    });
    Bind(wxEVT_SIZE, &UpdaterWindow::OnFrameSize, this);
}

UpdaterWindow::~UpdaterWindow()
{
    // The hidden IPC window first: no record may reach a half-destroyed listener.
    delete m_ipcChannel;
    m_ipcChannel = nullptr;
    delete m_ipcSender;
    m_ipcSender = nullptr;

    delete m_retryTimer;
    m_retryTimer = nullptr;
    delete m_fillTimer;
    m_fillTimer = nullptr;
    delete m_exitWaitTimer;
    m_exitWaitTimer = nullptr;

    // The worker threads post to this window and read the products: they go first. One
    // that outlives the limit keeps the operations (the locks and slots it still uses).
    if (!m_operations->EndThreads(PackageOperations::kEndThreadsLimitMs)) {
        VYX_LOG(Error) << "A worker thread outlives the window; its operations are kept.";
        static_cast<void>(m_operations.release());
    }

    // The rows point into the check result: they go before it.
    DestroyChildren();
    StopFillingList();
    for (ProductRow* row : m_rows)
        delete row;
    m_rows.clear();
    m_activeRow = nullptr;
    m_downloadRows.clear();
    // A busy row never made leaves its sizer outside every window's sizer tree.
    if (!m_statusText)
        delete m_busySizer;
    m_busySizer = nullptr;
}

void UpdaterWindow::CreateUI()
{
    // A missing icon file leaves the default icon; nothing is reported.
    const wxString iconFile = platform::NativePath(kWindowIconFile);
    if (wxFileName::FileExists(iconFile)) {
        wxLogNull noLog;
        const wxIconBundle icons(iconFile, wxBITMAP_TYPE_ANY);
        if (icons.IsOk())
            SetIcons(icons);
    }
    SetMinSize(wxSize(kMinWindowWidth, kMinWindowHeight));
    SetSize(wxSize(kWindowWidth, kWindowHeight));
    ChangeWindowTitleIfTestMode();

    m_backgroundPanel = CreatePlainPanel(this);
    m_backgroundPanel->SetBackgroundColour(kColourDialogBackground);
    m_mainSizer = new wxBoxSizer(wxVERTICAL);

    m_tabPanel = new TabPanel(m_backgroundPanel, this);
    CreateAppsPage(m_tabPanel);

    m_tabPanel->AddTab(ID_TAB_APPS, wxS("apps_list"), m_appsPage, _("Zarnu workflow applications"), wxTOP);
    m_tabPanel->AddTab(ID_TAB_EXTENSIONS, wxS("extensions"), m_appsPage, _("Zarnu extensions"), wxTOP);
    // The account and preferences pages are made when their tab is first selected or the
    // window first needs them (the first update check does), not before the window shows.
    m_tabPanel->AddTab(
        ID_TAB_ACCOUNT, wxS("user"), [](TabPanel* tabs) -> wxWindow* { return new UserPanel(tabs); },
        _("Account Settings"), wxBOTTOM);
    m_tabPanel->AddTab(
        ID_TAB_SETTINGS, wxS("settings"), [](TabPanel* tabs) -> wxWindow* { return new PreferencesPanel(tabs); },
        _("Preferences"), wxTOP);
    m_tabPanel->SelectTab(ID_TAB_APPS);

    m_mainSizer->Add(m_tabPanel, 1, wxEXPAND, 0);
    m_backgroundPanel->SetSizer(m_mainSizer);

    Centre(wxBOTH);
    FitToWorkArea(GetWorkArea());

    // Shown later: extensions once one is offered or installed, the account when the
    // check result allows cloud installs.
    m_tabPanel->ShowTab(ID_TAB_EXTENSIONS, false);
    m_tabPanel->ShowTab(ID_TAB_ACCOUNT, false);
}

void UpdaterWindow::CreateAppsPage(TabPanel* tabPanel)
{
    m_appsPage = CreatePlainPanel(tabPanel);
    auto* pageSizer = new wxBoxSizer(wxVERTICAL);

    m_appsInner = CreatePlainPanel(m_appsPage);
    pageSizer->Add(m_appsInner, 1, wxEXPAND | wxLEFT | wxRIGHT, 0);
    auto* innerSizer = new wxBoxSizer(wxVERTICAL);

    // The hidden web view panel goes above the content when it is made (GetWebViewPanel),
    // and the hidden strip for users without administrator rights at the content's top
    // (GetNonAdminWarning).
    m_appsContent = CreatePlainPanel(m_appsInner);
    innerSizer->Add(m_appsContent, 1, wxEXPAND | wxLEFT | wxRIGHT, 0);
    auto* contentSizer = new wxBoxSizer(wxVERTICAL);

    // Header: page title, the check button at the right edge, and the busy row below.
    auto* headerBlock = new wxBoxSizer(wxVERTICAL);
    contentSizer->Add(headerBlock, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);

    auto* headerRow = new wxBoxSizer(wxHORIZONTAL);
    // Bottom alignment means nothing to a vertical sizer (and the library asserts on it).
    headerBlock->Add(headerRow, 0, wxEXPAND, 0);

    m_pageTitle = new wxStaticText(m_appsContent, wxID_ANY, _("Zarnu workflow applications"), wxDefaultPosition,
                                   wxDefaultSize, 0, wxS("staticText"));
    m_pageTitle->SetFont(kFont03);
    m_pageTitle->SetForegroundColour(kColourTitleGrey);
    headerRow->Add(m_pageTitle, 0, wxRIGHT | wxTOP | wxBOTTOM, 5);
    headerRow->AddStretchSpacer(1);

    m_checkButton = new wxBitmapButton(
        m_appsContent, ID_CHECK_FOR_UPDATES, BitmapFromMemory(kCheckForUpdatesImage, kCheckForUpdatesImageSize),
        wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, wxDefaultValidator, wxS("button"));
    m_checkButton->SetToolTip(_("Check for updates"));
    SetAccessibleName(m_checkButton, _("Check for updates"));
    m_checkButton->SetBackgroundColour(kColourDialogBackground);
    headerRow->Add(m_checkButton, 0, wxALIGN_CENTER_VERTICAL | wxBOTTOM, 5);

    // The busy row below (animation and status text) is hidden until the first status:
    // it is made then (MakeBusyRow), not before the window first shows.
    m_headerBlock = headerBlock;
    m_busySizer = new wxBoxSizer(wxHORIZONTAL);

    // The product list: three sections, each a header and its rows.
    m_listWindow = new wxScrolledWindow(m_appsContent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxHSCROLL | wxVSCROLL, wxS("panel"));
    m_listWindow->SetScrollRate(5, 5);
    m_listWindow->SetBackgroundColour(kColourDialogBackground);
    contentSizer->Add(m_listWindow, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);

    m_listSizer = new wxBoxSizer(wxVERTICAL);
    m_listSizer->AddSpacer(8);
    // The section headers are hidden while the list is empty: their panels are made with
    // the first row (MakeSectionHeaders), not before the window first shows.
    m_updatesHeaderSizer = new wxBoxSizer(wxVERTICAL);
    m_updatesSizer = new wxBoxSizer(wxVERTICAL);
    m_installedHeaderSizer = new wxBoxSizer(wxVERTICAL);
    m_installedSizer = new wxBoxSizer(wxVERTICAL);
    m_exploreHeaderSizer = new wxBoxSizer(wxVERTICAL);
    m_exploreSizer = new wxBoxSizer(wxVERTICAL);
    m_listSizer->Add(m_updatesHeaderSizer, 0, wxEXPAND, 0);
    m_listSizer->Add(m_updatesSizer, 0, wxEXPAND, 0);
    m_listSizer->Add(m_installedHeaderSizer, 0, wxEXPAND, 0);
    m_listSizer->Add(m_installedSizer, 0, wxEXPAND, 0);
    m_listSizer->Add(m_exploreHeaderSizer, 0, wxEXPAND, 0);
    m_listSizer->Add(m_exploreSizer, 0, wxEXPAND, 0);
    m_listSizer->AddSpacer(5);
    m_listWindow->SetSizer(m_listSizer);
    BindListEvents();

    m_appsContent->SetSizer(contentSizer);
    m_appsInner->SetSizer(innerSizer);
    m_appsPage->SetSizer(pageSizer);
}

void UpdaterWindow::MakeBusyRow()
{
    if (m_statusText)
        return;
    m_headerBlock->Add(m_busySizer, 0, wxALIGN_CENTER | wxALL, 10);
    m_busyAnimation = new wxAnimationCtrl(m_appsContent, wxID_ANY, wxNullAnimation, wxDefaultPosition, wxDefaultSize,
                                          wxBORDER_NONE, wxS("animationctrl"));
    m_busyAnimation->SetBackgroundColour(kColourDialogBackground);
    m_busySizer->Add(m_busyAnimation, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    m_statusText = new wxStaticText(m_appsContent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxALIGN_CENTRE_HORIZONTAL);
    m_statusText->SetFont(kFont19);
    m_statusText->SetForegroundColour(kColourText);
    // Empty until a status is set, which wraps it (kStatusTextWrapWidth).
    m_busySizer->Add(m_statusText, 0, wxALIGN_CENTER, 0);
    m_busySizer->ShowItems(false);
    // Between the check button and the list, for the keyboard and a screen reader, as
    // they stand on the page.
    m_busyAnimation->MoveAfterInTabOrder(m_checkButton);
    m_statusText->MoveAfterInTabOrder(m_busyAnimation);
}

void UpdaterWindow::MakeSectionHeaders()
{
    if (m_sectionHeadersMade)
        return;
    m_sectionHeadersMade = true;
    // Made in their list order and before the first row (every row is made after a call
    // here), so that the keyboard and a screen reader meet each header before its rows.
    const std::pair<wxBoxSizer*, wxString> headers[] = {{m_updatesHeaderSizer, _("Updates")},
                                                        {m_installedHeaderSizer, _("Installed")},
                                                        {m_exploreHeaderSizer, _("Explore")}};
    for (const auto& [header, label] : headers) {
        header->Add(CreateTextPanel(m_listWindow, label), 0, wxEXPAND, 0);
        header->Add(CreateSeparatorLine(m_listWindow), 0, wxEXPAND, 0);
        header->ShowItems(false);
    }
}

wxPanel* UpdaterWindow::CreateTextPanel(wxWindow* parent, const wxString& label)
{
    auto* panel = new PlainPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 26), kPanelStyle, wxS("panel"));
    panel->SetBackgroundColour(kColourLightGreyDfe1e3);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* text = new wxStaticText(panel, wxID_ANY, label);
    text->SetForegroundColour(kColourGrey686c70);
    text->SetFont(kFont17);
    // The two stretch spacers centre the text vertically.
    sizer->AddStretchSpacer(1);
    sizer->Add(text, 0, wxLEFT, 5);
    sizer->AddStretchSpacer(1);
    panel->SetSizer(sizer);
    return panel;
}

PreferencesPanel* UpdaterWindow::GetPreferencesPanel()
{
    return dynamic_cast<PreferencesPanel*>(m_tabPanel->GetPage(ID_TAB_SETTINGS));
}

UserPanel* UpdaterWindow::GetUserPanel()
{
    return static_cast<UserPanel*>(m_tabPanel->GetPage(ID_TAB_ACCOUNT));
}

QIVWebViewPanel* UpdaterWindow::GetWebViewPanel()
{
    if (m_webViewPanel)
        return m_webViewPanel;
    m_webViewPanel = new QIVWebViewPanel(m_appsInner);
    m_webViewPanel->Hide();
    m_webViewPanel->LoadWebPage(QIVUtility::QIVWebPageType::None);
    // Above the content, in the layout and for the keyboard.
    m_appsInner->GetSizer()->Insert(0, m_webViewPanel, 1, wxEXPAND | wxLEFT | wxRIGHT, 0);
    m_webViewPanel->MoveBeforeInTabOrder(m_appsContent);
    return m_webViewPanel;
}

NonAdminWarningPanel* UpdaterWindow::GetNonAdminWarning()
{
    if (m_nonAdminWarning)
        return m_nonAdminWarning;
    m_nonAdminWarning = new NonAdminWarningPanel(m_appsContent);
    m_nonAdminWarning->Hide();
    m_appsContent->GetSizer()->Insert(0, m_nonAdminWarning, 0, wxEXPAND, 0);
    const wxWindowList& children = m_appsContent->GetChildren();
    if (children.GetCount() > 1 && children.GetFirst()->GetData() != m_nonAdminWarning)
        m_nonAdminWarning->MoveBeforeInTabOrder(children.GetFirst()->GetData());
    return m_nonAdminWarning;
}

// ---- Product rows ---------------------------------------------------------------------

void UpdaterWindow::CreateProductRow(Product& product, const ExtensionModels& extensionModels, bool show,
                                     int& packageToDownload)
{
    // One row per short name: a new one replaces the first row of that name.
    auto replaced = m_rows.end();
    if (m_rowsByShortName) {
        const auto found = m_rowsByShortName->find(product.GetShortName());
        if (found != m_rowsByShortName->end()) {
            replaced = found->second;
            m_rowsByShortName->erase(found);
        }
    } else {
        replaced = std::find_if(m_rows.begin(), m_rows.end(), [&product](const ProductRow* row) {
            return row->GetShortName() == product.GetShortName();
        });
    }
    if (replaced != m_rows.end()) {
        ProductRow* old = *replaced;
        m_rows.erase(replaced);
        DestroyRow(old);
    }

    if (product.IsExtension() == 1) {
        const auto models = extensionModels.find(product.GetProductId());
        if (models != extensionModels.end()) {
            wxString names;
            for (const wxString& model : models->second) {  // a set: ascending order
                if (!names.empty())
                    names += wxS(", ");
                names += model;
            }
            product.SetAdditionalInfo(wxS("MODEL"), names);
        } else if (product.GetWorkflow() == WORKFLOW_INSTALL) {
            return;  // no connected server supports it, and it is not installed
        }
    }

    int section = -1;
    switch (product.GetWorkflow()) {
    case WORKFLOW_UPDATE: section = SECTION_UPDATES; break;
    case WORKFLOW_INSTALL: section = SECTION_EXPLORE; break;
    default:
        if (!product.GetInstalledVersion().empty())
            section = SECTION_INSTALLED;
        break;
    }
    if (section < 0)
        return;  // up to date but not installed: nothing to show

    MakeSectionHeaders();
    auto* row = new ProductRow(this, &product, &m_checkSession.LastCatalogueRecord().cloudAccount);
    row->Show(show);
    m_rows.push_back(row);
    AddRowToSection(row, section);
    if (m_rowsByShortName)
        m_rowsByShortName->emplace(product.GetShortName(), std::prev(m_rows.end()));

    // The product that a launch request names gets its description opened; an extension
    // that an administrator may get is downloaded right away. An empty request names none.
    const wxString requested = LaunchRequest::GetId();
    if (!LaunchRequest::IsHandled() && !requested.empty() && product.GetProductId().IsSameAs(requested, false)) {
        row->ExpandAdditionalInfo();
        const int workflow = product.GetWorkflow();
        if (IsUserAdmin() && product.IsExtension() == 1 &&
            (workflow == WORKFLOW_INSTALL || workflow == WORKFLOW_UPDATE))
            packageToDownload = row->GetPackageId();
        LaunchRequest::SetHandled(true);
    }
}

void UpdaterWindow::DestroyRow(ProductRow* row)
{
    RemoveRowFromLists(row);
    ForgetRow(row);
    if (JIVListRowPanel* view = row->GetView()) {
        DiscardPanel(view);
        view->BindRow(nullptr);
        view->Destroy();
    }
    delete row;
}

void UpdaterWindow::ForgetRow(ProductRow* row)
{
    ForgetRowName(row);
    if (m_activeRow == row)
        m_activeRow = nullptr;
    for (auto entry = m_downloadRows.begin(); entry != m_downloadRows.end();) {
        if (entry->second == row)
            entry = m_downloadRows.erase(entry);
        else
            ++entry;
    }
}

void UpdaterWindow::RemoveRowsToBeReplaced()
{
    if (m_rows.empty())
        return;
    std::set<wxString> renewed;
    for (const Product& product : m_checkSession.Current().GetProducts())
        if (!product.IsRowCreated() && ProductMakesRow(product))
            renewed.insert(product.GetShortName());
    std::set<wxString> seen;
    std::set<ProductRow*> goingRows;
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        ProductRow* row = *it;
        if (renewed.count(row->GetShortName()) && seen.insert(row->GetShortName()).second) {
            goingRows.insert(row);
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    if (goingRows.empty())
        return;
    // Taking rows out one by one walks the section for each; the sections are rebuilt once.
    for (int section = 0; section < SECTION_COUNT; ++section) {
        std::vector<ProductRow*>& rows = m_sectionRows[section];
        const auto kept = std::remove_if(rows.begin(), rows.end(), [&](ProductRow* row) {
            if (!goingRows.count(row))
                return false;
            row->SetSection(-1);
            return true;
        });
        if (kept == rows.end())
            continue;
        rows.erase(kept, rows.end());
        RebuildSection(section);
    }
    for (ProductRow* row : goingRows)
        DestroyRow(row);
}

wxBoxSizer* UpdaterWindow::FindRowList(ProductRow* row) const
{
    return GetSectionSizer(row->GetSection());
}

void UpdaterWindow::RemoveRowFromLists(ProductRow* row)
{
    const int section = row->GetSection();
    if (section < 0)
        return;
    std::vector<ProductRow*>& rows = m_sectionRows[section];
    const auto found = std::find(rows.begin(), rows.end(), row);
    if (found != rows.end())
        rows.erase(found);
    row->SetSection(-1);
    if (JIVListRowPanel* view = row->GetView())
        view->Hide();
    RebuildSection(section);
}

void UpdaterWindow::MoveRowToList(ProductRow* row)
{
    const Product* product = row->GetProduct();
    if (!product)
        return;
    const int target = product->GetInstalledVersion().empty() ? SECTION_EXPLORE : SECTION_INSTALLED;
    if (row->GetSection() == target)
        return;
    RemoveRowFromLists(row);
    AddRowToSection(row, target);
}

void UpdaterWindow::KeepRowsInCatalogueOrder(const std::unordered_map<wxString, size_t>* ranks)
{
    // Each row's rank is looked up once and the sort compares numbers: looked up in each
    // comparison, it took a tree search and two copies of names per comparison, a third of a
    // list's show at 100,000 products and growing faster than the list.
    std::unordered_map<wxString, size_t> made;
    if (!ranks) {
        const ProductList& products = m_checkSession.Current().GetProducts();
        made.reserve(products.size());
        for (const Product& product : products)
            made.emplace(product.GetShortName(), made.size());
        ranks = &made;
    }
    const std::unordered_map<wxString, size_t>& rank = *ranks;
    const auto byRank = [](const std::pair<size_t, ProductRow*>& a, const std::pair<size_t, ProductRow*>& b) {
        return a.first < b.first;
    };
    m_rowRankLookups = 0;
    for (int section = 0; section < SECTION_COUNT; ++section) {
        std::vector<ProductRow*>& rows = m_sectionRows[section];
        std::vector<std::pair<size_t, ProductRow*>> ranked;
        ranked.reserve(rows.size());
        for (ProductRow* row : rows) {
            const auto found = rank.find(row->GetShortName());
            ranked.emplace_back(found == rank.end() ? rank.size() : found->second, row);
        }
        m_rowRankLookups += rows.size();
        if (std::is_sorted(ranked.begin(), ranked.end(), byRank))
            continue;
        std::stable_sort(ranked.begin(), ranked.end(), byRank);
        for (size_t index = 0; index < rows.size(); ++index)
            rows[index] = ranked[index].second;
        RebuildSection(section);
    }
    // The keyboard meets the rows in the order they are shown.
    KeepPanelsInRowOrder();
}

void UpdaterWindow::UpdateListHeaders()
{
    if (!m_sectionHeadersMade && m_rows.empty())
        return;  // nothing to head: the headers stay unmade and hidden
    MakeSectionHeaders();
    m_updatesHeaderSizer->ShowItems(HasShownItem(m_updatesSizer));
    m_installedHeaderSizer->ShowItems(HasShownItem(m_installedSizer));
    m_exploreHeaderSizer->ShowItems(HasShownItem(m_exploreSizer));
}

void UpdaterWindow::RefreshRowAfterOperation(ProductRow* row, int operation)
{
    MoveRowToList(row);

    const wxString dependents = row->GetProduct() ? row->GetProduct()->GetDependentProduct() : wxString();
    wxArrayString names;
    if (!dependents.Contains(wxS(";")))
        names.Add(dependents);
    else
        names = wxSplit(dependents, ';', '\0');

    for (const wxString& name : names) {
        if (name.empty())
            continue;
        for (ProductRow* other : m_rows) {
            if (other->GetProduct() && other->GetProduct()->GetShortName() == name) {
                other->RefreshRowDetailsAfterInstallation(operation);
                MoveRowToList(other);
                break;
            }
        }
    }

    KeepRowsInCatalogueOrder();
    UpdateListHeaders();
    m_listSizer->Layout();
    m_listWindow->FitInside();
    QueueBindRows();
}

ProductRow* UpdaterWindow::GetRowListItemForPackage(int packageId)
{
    for (ProductRow* row : m_rows) {
        if (row->GetPackageId() == packageId)
            return row;
    }
    VYX_LOG(Info) << "Not able to find row with package ID: " << packageId;
    return nullptr;
}

void UpdaterWindow::EnableRowButtons(bool enable)
{
    const bool admin = IsUserAdmin();
    for (ProductRow* row : m_rows) {
        if (row->IsCheckingForUpdates())
            continue;
        if (row->GetOperationState() == ROW_STATE_IDLE)
            row->EnableActionButtons(enable && admin);
        // "Open" needs no administrator rights.
        if (!admin && row->GetProduct() && row->GetProduct()->GetWorkflow() == WORKFLOW_UP_TO_DATE)
            row->EnableActionButton(true);
    }
}

void UpdaterWindow::ShowBusyIndicator(const wxString& text, bool animate)
{
    MakeBusyRow();
    m_statusText->SetLabel(text);
    m_busySizer->ShowItems(true);
    if (!animate) {
        m_busyAnimation->Stop();  // hidden, it would keep its frame timer running
        m_busyAnimation->Hide();
    } else if (!m_busyAnimation->IsPlaying()) {
        const wxString file = GetImagesFolder() + wxS("loading.gif");
        wxAnimation animation;
        if (wxFileName::FileExists(file)) {
            wxLogNull noLog;  // an unreadable file leaves the control empty
            if (animation.LoadFile(file, wxANIMATION_TYPE_ANY))
                m_busyAnimation->SetAnimation(animation);
        }
        m_busyAnimation->Play();
    }
    m_statusText->Wrap(kStatusTextWrapWidth);
    m_statusText->GetParent()->Layout();
}

// ---- Showing the window ---------------------------------------------------------------

bool UpdaterWindow::Show(bool show)
{
    if (show)
        FitToWorkArea(GetWorkArea());
    const bool result = wxFrame::Show(show);
    if (m_warningDialog)
        show ? ShowWarningWaiting() : static_cast<void>(m_warningDialog->Hide());
    else if (show && m_pendingWarning)
        ShowWarningMessageWindow(m_warningTitle, m_warningText, m_warningButton1, m_warningButton2);
    return result;
}

void UpdaterWindow::OnFrameSize(wxSizeEvent& event)
{
    event.Skip();
    // The window manager's frame (title bar, borders) becomes part of the size only once
    // the shown window has it: a frame that then reaches past the work area (the panel, the
    // bottom of a small or scaled screen) is fitted again, after this size has been laid out.
    if (!IsShown() || m_refitQueued)
        return;
    m_refitQueued = true;
    CallAfter([this] {
        m_refitQueued = false;
        const wxRect area = GetWorkArea();
        if (IsShown() && !IsIconized() && !area.IsEmpty() && !area.Contains(GetRect()))
            FitToWorkArea(area);
    });
}

wxRect UpdaterWindow::GetWorkArea() const
{
    const int index = wxDisplay::GetFromWindow(this);
    return wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
}

void UpdaterWindow::FitToWorkArea(const wxRect& workArea)
{
    if (workArea.IsEmpty())
        return;
    const wxSize current = GetSize();
    const wxSize size(std::min(current.GetWidth(), workArea.GetWidth()),
                      std::min(current.GetHeight(), workArea.GetHeight()));
    if (size != GetSize())
        SetSize(size);
    wxPoint position = GetPosition();
    position.x = std::clamp(position.x, workArea.GetLeft(), workArea.GetRight() + 1 - size.GetWidth());
    position.y = std::clamp(position.y, workArea.GetTop(), workArea.GetBottom() + 1 - size.GetHeight());
    if (position != GetPosition())
        Move(position);
}

void UpdaterWindow::ShowAndRaise()
{
    // Restored whether or not it reads as minimised: the window manager may not yet have
    // confirmed a minimise that was just asked for, and a restore of a normal window (which
    // cannot be maximised) changes nothing.
    // The keyboard focus goes to the shown screen once the window is active
    // (KeepFocusOnScreen), whatever the window manager did with the request.
    Iconize(false);
    SetFocus();
    Raise();
    Show(true);
}

void UpdaterWindow::OnTabChanged(wxCommandEvent& event)
{
    const int tab = event.GetInt();
    // The account page starts from its local page each time its tab is shown again.
    if (tab != ID_TAB_ACCOUNT && m_tabPanel->HasPage(ID_TAB_ACCOUNT))
        GetUserPanel()->LoadDefaultPage();
    if (tab == ID_TAB_APPS || tab == ID_TAB_EXTENSIONS) {
        m_pageTitle->SetLabel(tab == ID_TAB_APPS ? _("Zarnu workflow applications") : _("Zarnu extensions"));
        m_appsContent->Layout();
        ShowUpdatePanel();
    }
    event.Skip();  // the pages and the application hear of it too
}

// ---- IPC --------------------------------------------------------------------------------

void UpdaterWindow::HandleIpcNotification(long number, const wxString& text)
{
    const bool extension = text == wxS("LaunchVYXExtension");
    if (text != wxS("LaunchVYX") && !extension)
        return;

    LaunchRequest::Set(wxString::Format(wxS("%ld"), number),
                       extension ? LaunchRequest::KIND_EXTENSION : LaunchRequest::KIND_PRODUCT);

    // Minimised first, then shown and, after the pending events, restored and raised:
    // the way to come to the front over the application that sent the record.
    if (!IsIconized())
        Iconize(true);
    Show(true);
    CallAfter(&UpdaterWindow::ShowAndRaise);

    if (!IsIdle()) {
        VYX_LOG(Info) << "IPC message:LaunchVYX: VYX busy.";
        return;
    }
    wxCommandEvent check(wxEVT_BUTTON, ID_CHECK_FOR_UPDATES);
    wxPostEvent(this, check);
}

// ---- Busy and idle ----------------------------------------------------------------------

bool UpdaterWindow::IsBusy() const
{
    return m_operations->AnyDownloadRunning();
}

bool UpdaterWindow::IsIdle() const
{
    if (IsBusy() || m_checkSession.IsRunning() || m_managerOfferShown)
        return false;
    return !m_operations->IsInstallerRunning();
}

// ---- Warning dialog ---------------------------------------------------------------------

void UpdaterWindow::ShowWarningMessageWindow(const wxString& title, const wxString& text, const wxString& button1Label,
                                             const wxString& button2Label)
{
    const bool windowVisible = IsShown() && !IsIconized();
    if (!m_warningDialog) {
        if (!windowVisible) {
            // Shown by Show or the restore of the window; the last request wins.
            VYX_LOG(Trace) << "WMDialog: Update text fields";
            m_pendingWarning = true;
            m_warningTitle = title;
            m_warningText = text;
            m_warningButton1 = button1Label;
            m_warningButton2 = button2Label;
            return;
        }
        VYX_LOG(Trace) << "WMDialog: Create";
        m_warningDialog = new WarningMessageDialog(this, title, text, button1Label, button2Label);
        m_pendingWarning = false;
        // The window's controls go out of use once the user has gone to the warning: until
        // then the keyboard stays where the user was (disabled, a control would lose it).
        m_warningDialog->Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
            event.Skip();
            if (event.GetActive() && m_warningDialog && m_warningDialog->WasEntered())
                UseContentBehindWarning(false);
        });
    }

    if (!windowVisible) {
        VYX_LOG(Trace) << "WMDialog: Hide Window";
        m_warningDialog->Hide();
        return;
    }
    VYX_LOG(Trace) << "WMDialog: Show Window";
    ShowWarningWaiting();
    VYX_LOG(Trace) << "WMDialog: Show result : " << m_warningDialog->IsShown();
    VYX_LOG(Trace) << "AlreadyShown result: " << m_warningDialog->IsShown()
                   << " is active: " << m_warningDialog->IsActive() << " isEnabled: " << m_warningDialog->IsEnabled()
                   << " is visible: " << m_warningDialog->IsShownOnScreen();
    const wxSize size = m_warningDialog->GetSize();
    VYX_LOG(Trace) << "WMDialog: Size: " << size.GetWidth() << " " << size.GetHeight();
    const wxPoint position = m_warningDialog->GetPosition();
    VYX_LOG(Trace) << "WMDialog: Position: " << position.x << " " << position.y;
    const wxPoint screen = m_warningDialog->GetScreenPosition();
    VYX_LOG(Trace) << "WMDialog: Screen Position: " << screen.x << " " << screen.y;
}

void UpdaterWindow::UseContentBehindWarning(bool use)
{
    m_backgroundPanel->Enable(use);
    for (ProductRow* row : m_rows)
        row->EnableRow(use);
    m_listWindow->Refresh();
}

void UpdaterWindow::ShowWarningWaiting()
{
    // Shown again (with the window) the warning waits for the user once more: the window's
    // controls hold the keyboard where the user left it, and the window is heard with them.
    UseContentBehindWarning(true);
    m_warningDialog->ShowWaiting();
}

void UpdaterWindow::CloseWarningMessageWindow()
{
    if (m_warningDialog) {
        m_warningDialog->Hide();
        m_warningDialog->Destroy();
        m_warningDialog = nullptr;
    }
    m_pendingWarning = false;
    UseContentBehindWarning(true);
    Refresh();
    Update();
}

void UpdaterWindow::ShowErrorAndExit(const wxString& text)
{
    ShowAndRaise();
    ShowWarningMessageWindow(_("Error"), text, _("Exit"), wxEmptyString);
}

void UpdaterWindow::OnMove(wxMoveEvent& event)
{
    if (m_warningDialog)
        m_warningDialog->CentreOnParent(wxBOTH);
    event.Skip();
}

// ---- Closing ------------------------------------------------------------------------------

void UpdaterWindow::OnCloseWindow(wxCloseEvent& /*event*/)
{
    // The manager lives on in the notification area: the window only hides.
    if (m_warningDialog)
        m_warningDialog->Hide();
    Show(false);
}

void UpdaterWindow::OnCloseWindow(wxCommandEvent& /*event*/)
{
    if (m_warningDialog)
        m_warningDialog->Hide();
    Show(false);
}

void UpdaterWindow::HideMainWindow(wxCommandEvent& /*event*/)
{
    Show(false);
}

// ---- Apps and extensions view ------------------------------------------------------------

void UpdaterWindow::ShowUpdatePanel()
{
    const int tab = m_tabPanel->GetSelectedTab();
    if (tab != ID_TAB_APPS && tab != ID_TAB_EXTENSIONS)
        return;

    const bool extensions = tab == ID_TAB_EXTENSIONS;
    for (ProductRow* row : m_rows) {
        const bool isExtension = row->GetProduct() && row->GetProduct()->IsExtension() == 1;
        row->Show(isExtension == extensions);
    }
    for (int section = 0; section < SECTION_COUNT; ++section)
        RebuildSection(section);
    UpdateListHeaders();

    m_appsContent->Show();
    if (m_webViewPanel) {
        m_webViewPanel->Hide();
        m_webViewPanel->LoadWebPage(QIVUtility::QIVWebPageType::None);
    }

    // A download that waited for a cloud sign-in may be asked for again.
    if (m_signInPackageId != -1) {
        if (ProductRow* row = GetRowListItemForPackage(m_signInPackageId))
            row->EnableActionButtons(true);
        m_signInPackageId = -1;
    }
    EnableRowButtons(true);

    m_listSizer->Layout();
    m_listWindow->FitInside();
    m_appsPage->Layout();
    BindRowsInView();
}
