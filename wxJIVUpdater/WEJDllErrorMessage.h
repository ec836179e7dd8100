#pragma once
// The modal message shown when a library that the program needs cannot be loaded: a grey
// title (left out when empty) and a dark message, both wrapped at 400 pixels (per character
// for Chinese and Japanese texts), and one primary OK button. Run it through
// ShowDllErrorMessage, which keeps the modal-dialog flag raised while it is open:
//
//   ShowDllErrorMessage(nullptr, _("Error"), wxString::Format(_("%s could not be loaded."), name));
//
// The main window shows the failed dependency installation through it, with the caption
// "Message" and no title.
//
// User-interface thread only.
#include <wx/dialog.h>

#include "UIConstants.h"

class JIVCustomButton;
class wxStaticText;

class WEJDllErrorMessage : public wxDialog {
public:
    // Builds the dialog, does not show it. OK ends it with wxID_OK, Escape and the close
    // box with wxID_CANCEL.
    WEJDllErrorMessage(wxWindow* parent, const wxString& title, const wxString& message,
                       const wxString& caption = kProductName);
    ~WEJDllErrorMessage() override;

    wxStaticText* GetTitleText() const { return m_title; }
    wxStaticText* GetMessageText() const { return m_message; }
    JIVCustomButton* GetOkButton() const { return m_ok; }

private:
    void OnCharHook(wxKeyEvent& event);

    wxStaticText* m_title = nullptr;
    wxStaticText* m_message = nullptr;
    JIVCustomButton* m_ok = nullptr;
};

// Shows a WEJDllErrorMessage modally with the modal-dialog flag raised; returns wxID_OK
// or wxID_CANCEL.
int ShowDllErrorMessage(wxWindow* parent, const wxString& title, const wxString& message,
                        const wxString& caption = kProductName);
