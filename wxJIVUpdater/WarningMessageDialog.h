#pragma once
// The modeless warning that the main window attaches to itself (a restart prompt, an
// error, the result of an installation): no title bar, a title, a wrapped message and
// one or two JIVCustomButton buttons. A click posts ID_WARNING_DIALOG_CHOICE to the owner,
// a button command event whose string is the clicked button's label; the dialog neither
// hides nor closes itself, the owner does that when it handles the choice:
//
//   m_warningDialog = new WarningMessageDialog(this, _("Restart required"), text, _("Restart Now"), _("Later"));
//   ...
//   void UpdaterWindow::OnWarningDialogChoice(wxCommandEvent& event) { if (event.GetString() == _("Restart Now")) ... }
//
// User-interface thread only.
#include <wx/dialog.h>

class JIVCustomButton;
class wxBoxSizer;
class wxPanel;
class wxStaticText;

class WarningMessageDialog : public wxDialog {
public:
    // Builds the dialog, centres it over the owner and shows it. The first label is the
    // primary (right-hand) button; an empty second label means that button is hidden.
    WarningMessageDialog(wxWindow* owner, const wxString& title, const wxString& message,
                         const wxString& firstLabel, const wxString& secondLabel);
    ~WarningMessageDialog() override;

    // ID_WARNING_DIALOG_BUTTON1 / ID_WARNING_DIALOG_BUTTON2: posts the choice to the owner.
    void OnButton(wxCommandEvent& event);
    // The answer Escape gives: the one that changes nothing and loses nothing. That is the
    // second button when there is one ("Restart Later"), a lone "OK" (it only acknowledges);
    // a lone button that acts ("Restart Now", "Exit") is never chosen by Escape: null.
    JIVCustomButton* GetEscapeButton() const;

    JIVCustomButton* GetFirstButton() const { return m_button1; }
    JIVCustomButton* GetSecondButton() const { return m_button2; }
    wxStaticText* GetTitleText() const { return m_title; }
    wxStaticText* GetMessageText() const { return m_message; }
    // True when the dialog was made slightly transparent (only where the display can).
    bool IsTransparent() const { return m_transparent; }

private:
    // Escape answers (GetEscapeButton) and is never left to the dialog's own handling,
    // which would hide the warning unanswered; Tab and Shift+Tab go round the buttons.
    void OnCharHook(wxKeyEvent& event);
    // The dialog can come up without the keyboard focus inside (shown while another
    // window was active): once it is active, the focus goes to its primary button.
    void KeepFocusInside();

    wxWindow* m_owner;
    bool m_transparent = false;
    wxPanel* m_panel = nullptr;
    wxBoxSizer* m_mainSizer = nullptr;
    wxStaticText* m_title = nullptr;
    wxStaticText* m_message = nullptr;
    JIVCustomButton* m_button1 = nullptr;
    JIVCustomButton* m_button2 = nullptr;

    wxDECLARE_EVENT_TABLE();
};
