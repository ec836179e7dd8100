#pragma once
// The modal warning shown before an update that drops connected print servers: the
// question-mark icon, the message, a confirmation check box and Continue / Cancel.
// Continue stays disabled until the box is ticked. User-interface thread only.
#include <wx/dialog.h>

#include "ZarnuServersScanner.h"

class wxButton;
class wxCheckBox;

class ZarnuServersScanner::WarningDialog : public wxDialog {
public:
    // ShowModal returns wxID_OK for Continue, wxID_CANCEL for Cancel and the close box.
    WarningDialog(wxWindow* parent, const wxString& message);
    ~WarningDialog() override;

private:
    void OnConfirmToggled(wxCommandEvent& event);

    wxCheckBox* m_confirm = nullptr;
    wxButton* m_continue = nullptr;
};
