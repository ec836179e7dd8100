/*
 * On GTK builds, most setters find the ATK object of the window's native widget through
 * AccessibleOf and then set a role, name, description or label relation on it with ATK calls. On
 * other builds every function has an empty body. The GTK functions are resolved from the running
 * library through LibrarySymbol and kept in function-local statics. If the handle, the symbol or
 * the accessible object is missing, the call does nothing.
 */
#include "AccessibleControls.h"

#include <wx/textctrl.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <atk/atk.h>

#include "LibrarySymbol.h"

namespace {

// The accessible object of the window's widget. The program is built without GTK's
// headers; the one GTK function needed is found in the GTK library the process runs on.
AtkObject* AccessibleOf(wxWindow* window)
{
    // A window whose native widget is not created yet has no accessible object, so the setters
    // return without effect.
    if (!window || !window->GetHandle())
        return nullptr;
    using Getter = AtkObject* (*)(void*);
    // Resolved once, on the first call. If the symbol cannot be found, this stays null and every
    // later call returns null.
    static const Getter getAccessible = LibrarySymbol<Getter>("gtk_widget_get_accessible");
    if (!getAccessible)
        return nullptr;
    void* widget = window->GetHandle();
    // A multi-line text's widget is the scrolled window around the text view, which is
    // what takes the focus and what a screen reader reads.
    if (const auto* text = wxDynamicCast(window, wxTextCtrl); text && text->IsMultiLine()) {
        using ChildOf = void* (*)(void*);
        static const ChildOf childOf = LibrarySymbol<ChildOf>("gtk_bin_get_child");
        // If gtk_bin_get_child is missing or gives no child, the scrolled window itself is used.
        if (void* view = childOf ? childOf(widget) : nullptr)
            widget = view;
    }
    return getAccessible(widget);
}

AtkRole ToAtkRole(AccessibleRole role)
{
    switch (role) {
    case AccessibleRole::PushButton: return ATK_ROLE_PUSH_BUTTON;
    case AccessibleRole::ProgressBar: return ATK_ROLE_PROGRESS_BAR;
    case AccessibleRole::Dialog: return ATK_ROLE_DIALOG;
    case AccessibleRole::Alert: return ATK_ROLE_ALERT;
    case AccessibleRole::Separator: return ATK_ROLE_SEPARATOR;
    }
    // Reached only for a value outside the five enumerators.
    return ATK_ROLE_UNKNOWN;
}

}  // namespace

void SetAccessibleRole(wxWindow* window, AccessibleRole role)
{
    if (AtkObject* accessible = AccessibleOf(window))
        atk_object_set_role(accessible, ToAtkRole(role));
}

void SetAccessibleName(wxWindow* window, const wxString& name)
{
    if (AtkObject* accessible = AccessibleOf(window))
        atk_object_set_name(accessible, name.utf8_str());
}

void SetAccessibleNameOfWidget(void* widget, const wxString& name)
{
    using Getter = AtkObject* (*)(void*);
    // This lookup has its own cached static, separate from AccessibleOf's. The raw widget is used
    // as given, so the multi-line text substitution does not apply.
    static const Getter getAccessible = LibrarySymbol<Getter>("gtk_widget_get_accessible");
    if (AtkObject* accessible = widget && getAccessible ? getAccessible(widget) : nullptr)
        atk_object_set_name(accessible, name.utf8_str());
}

void SetAccessibleDescription(wxWindow* window, const wxString& description)
{
    if (AtkObject* accessible = AccessibleOf(window))
        atk_object_set_description(accessible, description.utf8_str());
}

void SetAccessibleRoleAndName(wxWindow* window, AccessibleRole role, const wxString& name)
{
    SetAccessibleRole(window, role);
    SetAccessibleName(window, name);
}

void SetAccessibleLabel(wxWindow* target, wxWindow* label)
{
    AtkObject* targetAccessible = AccessibleOf(target);
    AtkObject* labelAccessible = AccessibleOf(label);
    // Both objects must exist; otherwise neither the name nor either relation is set.
    if (!targetAccessible || !labelAccessible)
        return;
    // Takes the label's text as it is now; later changes to the label are not copied.
    atk_object_set_name(targetAccessible, label->GetLabel().utf8_str());
    atk_object_add_relationship(targetAccessible, ATK_RELATION_LABELLED_BY, labelAccessible);
    atk_object_add_relationship(labelAccessible, ATK_RELATION_LABEL_FOR, targetAccessible);
}

#else

void SetAccessibleRole(wxWindow*, AccessibleRole)
{
}
void SetAccessibleName(wxWindow*, const wxString&)
{
}
void SetAccessibleNameOfWidget(void*, const wxString&)
{
}
void SetAccessibleDescription(wxWindow*, const wxString&)
{
}
void SetAccessibleRoleAndName(wxWindow*, AccessibleRole, const wxString&)
{
}
void SetAccessibleLabel(wxWindow*, wxWindow*)
{
}

#endif
