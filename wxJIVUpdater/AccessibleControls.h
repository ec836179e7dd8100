#pragma once
// Role, name and description of a window as assistive technologies (screen readers over
// AT-SPI) see them. The library's own accessibility classes are not built on GTK, so these
// go straight onto the accessible object of the window's GTK widget; on other platforms
// they do nothing. The name follows the text the user sees on the control:
//
//   SetAccessibleRoleAndName(button, AccessibleRole::PushButton, button->GetLabelText());
//   SetAccessibleName(expandButton, _("Show details"));
//
// User-interface thread only.
#include <wx/string.h>

class wxWindow;

enum class AccessibleRole {
    PushButton,
    ProgressBar,
    Dialog,
    Alert,
    Separator,
};

void SetAccessibleRole(wxWindow* window, AccessibleRole role);
void SetAccessibleName(wxWindow* window, const wxString& name);
void SetAccessibleDescription(wxWindow* window, const wxString& description);
void SetAccessibleRoleAndName(wxWindow* window, AccessibleRole role, const wxString& name);
// The same for a widget of the toolkit that no window of the library stands for (the web
// view's own view inside the library's scrolled window).
void SetAccessibleNameOfWidget(void* widget, const wxString& name);
// Tells that the label window names the target (a check box whose text is a separate
// static text): the target takes the label's text as its name, and each points at the
// other as its label and labelled object.
void SetAccessibleLabel(wxWindow* target, wxWindow* label);
