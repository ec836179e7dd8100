#pragma once
// The modeless warning that the main window attaches to itself (a restart prompt, an
// error, the result of an installation): no title bar, a title, a wrapped message and
// one or two JIVCustomButton buttons. A click posts ID_WARNING_DIALOG_CHOICE to the owner,
// a button command event whose string is the clicked button's label; the dialog neither
// hides nor closes itself, the owner does that when it handles the choice.
//
// A warning comes by itself (an installation ended, a restart is due) while the user may be
// typing for something else: it never takes the keyboard and has no default button. It
// waits beside the window until the user goes to it (Enter: F6 in the window, a click on
// either); a key typed before it appeared, or held down since then, never answers it.
//
//   m_warningDialog = new WarningMessageDialog(this, _("Restart required"), text, _("Restart Now"), _("Later"));
//   ...
//   void UpdaterWindow::OnWarningDialogChoice(wxCommandEvent& event) { if (event.GetString() == _("Restart Now")) ... }
//
// User-interface thread only.
#include <memory>
#include <set>

#include <wx/dialog.h>

class JIVCustomButton;
class wxBoxSizer;
class wxPanel;
class wxStaticText;

class WarningMessageDialog : public wxDialog {
public:
    // Builds the dialog, centres it over the owner and shows it without activating it (the
    // window that had the keyboard keeps it). The first label is the primary (right-hand)
    // button; an empty second label means that button is hidden.
    WarningMessageDialog(wxWindow* owner, const wxString& title, const wxString& message, const wxString& firstLabel,
                         const wxString& secondLabel);
    ~WarningMessageDialog() override;

    // ID_WARNING_DIALOG_BUTTON1 / ID_WARNING_DIALOG_BUTTON2: posts the choice to the owner.
    void OnButton(wxCommandEvent& event);
    // The answer Escape gives: the one that changes nothing and loses nothing. That is the
    // second button when there is one ("Restart Later"), a lone "OK" (it only acknowledges);
    // a lone button that acts ("Restart Now", "Exit") is never chosen by Escape: null.
    JIVCustomButton* GetEscapeButton() const;

    // Shows it again (it hides with its window) without taking the keyboard.
    void ShowWaiting();
    // The user goes to the warning (F6 in the window typed after it appeared, a click): it
    // comes forward with the focus on the button Escape would press, else on its only button.
    void Enter();
    // The user has gone to the warning since it was last shown (Enter, or a mouse button
    // pressed as it became active): only then does it keep the keyboard. Made active
    // otherwise (the window manager passes the keyboard on to it when a question over the
    // window closes), it hands the keyboard back to the window, where the user was.
    bool WasEntered();
    // The key was typed before the warning was last shown: it was meant for something else.
    bool TypedBeforeShown(const wxKeyEvent& event) const;
    // The button the keyboard starts on: the harmless one where there is one.
    JIVCustomButton* GetEntryButton() const;
    // What the window tells a user who presses one of its controls while the warning waits
    // (the window acts on nothing meanwhile): for a restart that cannot be put off, that the
    // computer must restart first; otherwise that this warning is answered first. `product`
    // is the shown name of the product whose control was pressed (empty: none).
    wxString DescribeWaitFor(const wxString& product) const;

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
    // Once the user has gone to it (it is active), the focus stays on one of its buttons.
    void KeepFocusInside();
    void OnActivate(wxActivateEvent& event);
    // Return, Enter and Space answer only when pressed on the warning: not typed before it
    // appeared, not held down since before the user went to it (its repeats).
    bool IsKeyForAnotherWindow(const wxKeyEvent& event);
    void NoteHeldKeys();
    void OnButtonKeyUp(wxKeyEvent& event);
    // Held keys that are up again answer again (looked at when idle).
    void ForgetReleasedKeys();

    wxWindow* m_owner;
    bool m_transparent = false;
    // The display's time when the warning was last shown (0 where the display has none).
    unsigned long m_shownAt = 0;
    bool m_entered = false;
    // Answer keys that were down when the user went to the warning, until their release.
    std::set<int> m_heldKeys;
    class OwnerClicks;
    std::unique_ptr<OwnerClicks> m_ownerClicks;
    wxPanel* m_panel = nullptr;
    wxBoxSizer* m_mainSizer = nullptr;
    wxStaticText* m_title = nullptr;
    wxStaticText* m_message = nullptr;
    JIVCustomButton* m_button1 = nullptr;
    JIVCustomButton* m_button2 = nullptr;

    wxDECLARE_EVENT_TABLE();
};
