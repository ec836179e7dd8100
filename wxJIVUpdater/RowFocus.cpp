#include "RowFocus.h"

#include <algorithm>
#include <vector>

#include <wx/bmpbuttn.h>
#include <wx/window.h>

#include "JIVCustomButton.h"
#include "KeyboardFocus.h"
#include "WEJProductRowUI.h"

namespace {

wxWindow* ControlOfKind(const JIVListRowPanel& panel, RowControl kind)
{
    switch (kind) {
    case RowControl::Expand: return panel.GetExpandButton();
    case RowControl::Remove: return panel.GetRemoveButton();
    case RowControl::Action: return panel.GetActionButton();
    case RowControl::PauseResume: return panel.FindPauseResumeButton();
    case RowControl::Cancel: return panel.FindCancelButton();
    default: return nullptr;
    }
}

// The kinds that take a pressed control's place, in order.
std::vector<RowControl> Successors(RowControl pressed)
{
    switch (pressed) {
    case RowControl::Action:  // Install or Update starts a download (Pause) or an installation
        return {RowControl::Action, RowControl::PauseResume, RowControl::Cancel};
    case RowControl::PauseResume:  // Pause becomes Resume and back; at the end the action
        return {RowControl::PauseResume, RowControl::Action};
    case RowControl::Cancel:  // a cancelled download offers Install again
        return {RowControl::Action, RowControl::PauseResume};
    case RowControl::Remove:  // a removal offers Install
        return {RowControl::Remove, RowControl::Action};
    case RowControl::Expand: return {RowControl::Expand};
    default: return {};
    }
}

bool Within(const wxWindow* window, const wxWindow* ancestor)
{
    for (; window; window = window->GetParent())
        if (window == ancestor)
            return true;
    return false;
}

}  // namespace

RowControl RowControlOf(const JIVListRowPanel& panel, const wxWindow* control)
{
    if (!control || !Within(control, &panel) || control == &panel)
        return RowControl::None;
    for (const RowControl kind :
         {RowControl::Expand, RowControl::Remove, RowControl::Action, RowControl::PauseResume, RowControl::Cancel})
        if (control == ControlOfKind(panel, kind))
            return kind;
    return RowControl::Other;
}

RowFocusChoice ChooseRowFocus(JIVListRowPanel& panel, RowControl wanted, wxWindow* same)
{
    RowFocusChoice choice;
    const std::vector<wxWindow*> stops = KeyboardStops(&panel);
    const auto isStop = [&](wxWindow* window) {
        return window && std::find(stops.begin(), stops.end(), window) != stops.end();
    };
    if (wanted == RowControl::Other && isStop(same)) {
        choice.control = same;
        choice.exact = true;
        return choice;
    }
    for (const RowControl kind : Successors(wanted)) {
        wxWindow* control = ControlOfKind(panel, kind);
        if (isStop(control)) {
            choice.control = control;
            // A row shows Remove only while the keyboard or the pointer is in it: the action
            // stands in for it until it shows again.
            choice.exact = kind == wanted || wanted != RowControl::Remove;
            return choice;
        }
        // Shown but disabled: a pause, a cancel or a question on its way. It comes back (or
        // another control takes its place) in a moment; the focus waits rather than jump.
        if (control && control->IsShown() && !control->IsEnabled() && panel.IsShown()) {
            choice.wait = true;
            return choice;
        }
    }
    if (!stops.empty())
        choice.control = stops.front();
    return choice;
}
