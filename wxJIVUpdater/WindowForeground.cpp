#include "WindowForeground.h"

#include <wx/toplevel.h>
#include <wx/window.h>

#include "Logger.h"
#include "platform/Journal.h"

bool ForceWindowToForeground(wxWindow* window)
{
    if (!window)
        return false;
    auto* top = wxDynamicCast(wxGetTopLevelParent(window), wxTopLevelWindow);
    if (!top)
        return false;
    // Other programs' focus rules are not ours to bend here; the journal shows the request.
    platform::Journal("foreground", std::string(top->GetTitle().utf8_str()));
    if (top->IsIconized())
        top->Iconize(false);
    top->Raise();  // presents the window to the window manager
    const bool inFront = top->IsShown() && !top->IsIconized();
    if (!inFront)
        VYX_LOG(Warning) << "ForceWindowToForeground: window is not shown: " << top->GetTitle();
    return inFront;
}
