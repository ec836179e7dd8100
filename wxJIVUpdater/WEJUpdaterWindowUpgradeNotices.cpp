// The two notices of the client-package change: the package-upgrade panel (before the
// first download of the new client package, or after a self-update from a manager older
// than 4.0 when the pending operations name that package) and the manager-upgrade
// notice. Both stand in place of the tab panel until Continue or Cancel; the buttons run
// the window's panel callbacks (WEJUpdaterWindowNotices.cpp).
#include "WEJUpdaterWindow.h"

#include <memory>

#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "JIVCustomButton.h"
#include "Logger.h"
#include "ProgramSettings.h"
#include "TabPanel.h"
#include "UIHelpers.h"
#include "UIStyle.h"

namespace {

// Height shared by both buttons; their width is -1, and the horizontal sizer gives each button
// half the row because both are added with proportion 1.
constexpr int kButtonHeight = 45;

// Builds a grey label in the given font. A wrapWidth of 0 or less leaves the text unwrapped, which
// the bullet labels use. The style carries the alignment, such as wxALIGN_CENTRE_HORIZONTAL for
// the heading.
wxStaticText* NoticeText(wxWindow* parent, const wxString& text, const UIFont& font, int wrapWidth, long style = 0)
{
    auto* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, style, wxS("staticText"));
    label->SetFont(font);
    label->SetForegroundColour(kColourTitleGrey);
    if (wrapWidth > 0)
        label->Wrap(wrapWidth);
    return label;
}

// The maker's support page at the end of the warning paragraph.
wxString SupportPageAddress()
{
    return GetProgramSetting(wxS("tessalineSupportPage"), wxS("https://www.zarnu.example/support/tessaline"));
}

}  // namespace

// Builds the package-upgrade panel and puts it in place of the tab panel. It holds a centred
// heading, two bullet lines, a scrollable warning ending in the support page, and Cancel and
// Continue buttons. A null callback leaves its button unbound, so clicking that button does
// nothing.
void UpdaterWindow::ShowPackageUpgradePanel(MessagePanelCallback continueCallback, MessagePanelCallback cancelCallback)
{
    auto* panel = new PlainPanel(m_backgroundPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL | wxBORDER_NONE, wxS("panel"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    sizer->Add(NoticeText(panel,
                          _("You are about to start the update process to the Zarnu Tessaline Package that replaces "
                            "the Zarnu Ozuvane Package."),
                          kFont07, 510, wxALIGN_CENTRE_HORIZONTAL),
               0, wxEXPAND | wxALL, 0);  // spans the panel: the text itself is centred
    sizer->Add(CreateSeparatorLine(panel), 0, wxEXPAND | wxTOP | wxBOTTOM, 20);

    // The bullet is not ASCII: a wide literal, never a narrow one.
    const wxString bullet(L"\u2022");
    // Each bullet line is a horizontal row: the unwrapped bullet, then the text wrapped at 450
    // pixels. The row is indented 80 pixels from the panel's left edge.
    for (const wxString& text :
         {wxString(_("The Zarnu Tessaline Package includes both Zarnu Tessaline 6 and Zarnu Yorvane in one download.")),
          wxString(_("Zarnu Keswar is now a standalone application that you may download separately."))}) {
        auto* line = new wxBoxSizer(wxHORIZONTAL);
        line->Add(NoticeText(panel, bullet, kFont11, 0), 0, wxALIGN_CENTRE_VERTICAL | wxALL, 0);
        line->Add(NoticeText(panel, text, kFont11, 450), 0, wxALIGN_CENTRE_VERTICAL | wxLEFT, 10);
        sizer->Add(line, 0, wxEXPAND | wxLEFT, 80);
    }
    sizer->Add(CreateSeparatorLine(panel), 0, wxEXPAND | wxTOP | wxBOTTOM, 20);

    auto* warning = new wxBoxSizer(wxHORIZONTAL);
    warning->Add(new wxStaticBitmap(panel, wxID_ANY, LoadImageBitmap(wxS("warning_icon.png")), wxDefaultPosition,
                                    wxDefaultSize, 0, wxS("staticBitmap")),
                 0, wxALL, 0);
    // The warning is placed in a scrolled window, so a long or translated text scrolls instead of
    // pushing the buttons out of the panel. FitInside, called after SetSizer, sets the scrolled
    // area from the wrapped text's size.
    auto* scroller =
        new wxScrolledWindow(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL, wxS("panel"));
    scroller->SetScrollRate(5, 5);
    const wxString warningText =
        _("This version of Zarnu Tessaline will not connect to:") + wxS("\n ") +
        _("- Zarnu servers running Zarnu System 9 / 9q R2 and previous Zarnu server versions.") + wxS("\n ") +
        _("- Zarnu Halvane servers.") + wxS("\n\n") +
        _("If you need Tessaline to access the above products, do not upgrade to Zarnu Tessaline 6. If for this, or "
          "any other reason, you need to return to the previous version of Tessaline, you can find out how at ") +
        SupportPageAddress() + wxS(".");
    auto* scrollerSizer = new wxBoxSizer(wxVERTICAL);
    scrollerSizer->Add(NoticeText(scroller, warningText, kFont11, 460), 1, wxEXPAND | wxALL, 0);
    scroller->SetSizer(scrollerSizer);
    scroller->FitInside();
    warning->Add(scroller, 1, wxEXPAND | wxLEFT | wxBOTTOM, 10);
    // With proportion 1, the warning row takes whatever height the heading, bullets and buttons
    // leave free.
    sizer->Add(warning, 1, wxEXPAND | wxALL, 0);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* cancel = new JIVCustomButton(panel, wxID_ANY, _("Cancel"), wxSize(-1, kButtonHeight));
    cancel->SetFont(kFont19);
    cancel->SetColours(kColourButtonText, kColourButtonBlue, kColourButtonBlue);
    // Both bindings receive the same PanelAnswer object, not one each.
    const auto answer = std::make_shared<PanelAnswer>();
    if (cancelCallback)
        BindOneAnswer(cancel, cancelCallback, answer);
    auto* proceed = new JIVCustomButton(panel, wxID_ANY, _("Continue"), wxSize(-1, kButtonHeight));
    proceed->SetFont(kFont19);
    // Continue uses Cancel's first two colours the other way round, and passes no third colour.
    proceed->SetColours(kColourButtonBlue, kColourButtonText, wxNullColour);
    if (continueCallback)
        BindOneAnswer(proceed, continueCallback, answer);
    buttons->Add(cancel, 1, wxEXPAND | wxALL, 5);
    buttons->Add(proceed, 1, wxEXPAND | wxALL, 5);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 0);

    panel->SetSizer(sizer);
    panel->Layout();

    // The tab panel is hidden and the main content detached before the notice joins the main sizer
    // with a 50-pixel margin on every side. The panel is stored as m_messagePanel and Cancel as
    // m_escapeButton. After the sizer lays it out, focus goes to Continue.
    m_tabPanel->Hide();
    DetachMainContent();
    m_mainSizer->Add(panel, 1, wxEXPAND | wxALL, 50);
    m_messagePanel = panel;
    m_escapeButton = cancel;
    panel->Show();
    m_mainSizer->Layout();
    FocusMainContent(proceed);
    VYX_LOG(Info) << "Package upgrade notice shown";
}

// Uses the window's shared CreateMessagePanel instead of its own layout. The two paragraphs are
// separated by a blank line, and Continue and Cancel run OnManagerNoticeContinue and
// OnManagerNoticeCancel. These are the same callbacks the self-update continuation passes to the
// package-upgrade panel.
void UpdaterWindow::ShowManagerUpgradeNotice()
{
    const wxString text =
        _("The upgrade of the Zarnu application requires updating the Zarnu Software Manager. The new "
          "Zarnu Software Manager will no longer manage updates for the Zarnu Ozuvane Package.") +
        wxS("\n\n") +
        _("You can uninstall the Zarnu Ozuvane package at any time using Control Panel (Windows) or "
          "Zarnu Software Uninstaller (Mac).");
    CreateMessagePanel(m_backgroundPanel, wxEmptyString, text, true, _("Continue"),
                       &UpdaterWindow::OnManagerNoticeContinue, _("Cancel"), &UpdaterWindow::OnManagerNoticeCancel,
                       false);
    VYX_LOG(Info) << "Manager upgrade notice shown";
}
