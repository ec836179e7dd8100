#include "ScreenReaderNames.h"

#include <wx/textctrl.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <dlfcn.h>

namespace {

// Built without GTK's and ATK's headers: the functions come from the libraries the process
// runs on.
template <typename Function>
Function Toolkit(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

void NameForScreenReaders(wxWindow* field, const wxString& name)
{
    using Getter = void* (*)(void*);
    using SetName = void (*)(void*, const char*);
    static const auto accessibleOf = Toolkit<Getter>("gtk_widget_get_accessible");
    static const auto childOf = Toolkit<Getter>("gtk_bin_get_child");
    static const auto setName = Toolkit<SetName>("atk_object_set_name");
    if (!field || !field->GetHandle() || !accessibleOf || !setName)
        return;
    void* widget = field->GetHandle();
    // A multi-line field's widget is the scrolled window around the text view that takes
    // the focus.
    if (const auto* text = wxDynamicCast(field, wxTextCtrl); text && text->IsMultiLine() && childOf)
        if (void* view = childOf(widget))
            widget = view;
    if (void* accessible = accessibleOf(widget))
        setName(accessible, name.utf8_str());
}

#else

void NameForScreenReaders(wxWindow*, const wxString&)
{
}

#endif
