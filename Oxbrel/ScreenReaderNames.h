#pragma once
// What a screen reader hears a text field called: GTK names a field by nothing of its own,
// and the library's accessibility classes are not built on GTK, so the name goes onto the
// accessible object of the field's GTK widget (the text view of a multi-line field). The
// name is the text of the label the user sees beside the field.
//
//   NameForScreenReaders(m_emailText, emailLabel->GetLabelText());
//
// User-interface thread only; does nothing where the toolkit is not GTK.
#include <wx/string.h>

class wxWindow;

void NameForScreenReaders(wxWindow* field, const wxString& name);
