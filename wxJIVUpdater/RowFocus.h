#pragma once
// Where the keyboard was in the product list, kept by the row and the kind of its control,
// so that the main window can give the focus back to the same row when its control went away
// under it: Install hidden by the download it started, Pause disabled while the pause is on
// its way, Remove and Install gone with the operation, the row's controls disabled behind a
// question or a warning. The focus comes back on the control that took the pressed one's
// place (Install -> Pause, Pause <-> Resume, Cancel or Remove -> the row's action), never on
// the row's first control by chance.
//
//   const RowControl kind = RowControlOf(*panel, focused);           // remembered
//   const RowFocusChoice choice = ChooseRowFocus(*panel, kind, focused);
//   if (!choice.wait && choice.control) FocusControl(choice.control);
//
// User-interface thread only.
class JIVListRowPanel;
class wxWindow;

enum class RowControl { None, Expand, Remove, Action, PauseResume, Cancel, Other };

// The kind of one of the panel's controls (None: not a control of the panel).
RowControl RowControlOf(const JIVListRowPanel& panel, const wxWindow* control);

struct RowFocusChoice {
    wxWindow* control = nullptr;  // where the focus goes, null: nowhere in this row
    bool exact = false;           // the control itself, or one that took its place (not the row's first)
    bool wait = false;            // that control is only disabled for the moment: wait for it
};

// Where the focus goes in the panel for a control of the kind `wanted` (`same`: the very
// control, for the kinds that have several, null otherwise): the same control where the
// keyboard reaches it, else the one that took its place, else the row's first stop.
RowFocusChoice ChooseRowFocus(JIVListRowPanel& panel, RowControl wanted, wxWindow* same);
