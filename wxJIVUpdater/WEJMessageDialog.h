#pragma once
// The program's modal confirmation: the question-mark icon, a message, one check box per
// option and OK / Cancel, for example to confirm an uninstallation with the choice to
// delete saved preferences. Run it through ShowOptionsDialog, which keeps the
// modal-dialog flag (IsModalDialogShown) raised while it is open:
//
//   std::map<wxString, wxString> options {{"preferences", _("Delete saved preferences")}};
//   std::map<wxString, bool> ticked;
//   if (ShowOptionsDialog(window, text, kProductName, options, ticked) == wxID_OK && ticked["preferences"]) ...
//
// User-interface thread only.
#include <map>

#include <wx/dialog.h>

class wxCheckBox;

// The answer that Return (and the first focus) gives: OK, or Cancel where going on cannot be
// undone (removing the last product takes the manager with it and restarts the computer).
enum class OptionsDefault { Ok, Cancel };

class WEJMessageDialog : public wxDialog {
public:
    // options: option key -> check-box label (already translated). The check boxes stand
    // in ascending order of their keys. Builds the dialog; does not show it.
    WEJMessageDialog(wxWindow* parent, const wxString& message, const wxString& title,
                     const std::map<wxString, wxString>& options, OptionsDefault answer = OptionsDefault::Ok);
    ~WEJMessageDialog() override;

    // Shows the dialog modally. Whatever ended it (OK, Cancel, Escape), writes for every
    // option key whether its box is ticked into states; returns wxID_OK or wxID_CANCEL.
    int ShowModalAndGetOptions(std::map<wxString, bool>& states);

private:
    std::map<wxString, wxCheckBox*> m_checkBoxes;
};

// Builds a WEJMessageDialog, raises the modal-dialog flag, runs ShowModalAndGetOptions,
// lowers the flag and returns the modal result (wxID_OK or wxID_CANCEL). Entries of
// states that are not options stay as they were.
int ShowOptionsDialog(wxWindow* parent, const wxString& message, const wxString& title,
                      const std::map<wxString, wxString>& options, std::map<wxString, bool>& states,
                      OptionsDefault answer = OptionsDefault::Ok);
