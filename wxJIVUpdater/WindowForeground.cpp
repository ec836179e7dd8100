#include "WindowForeground.h"

#include <wx/evtloop.h>
#include <wx/time.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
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

void DrawShownWindowNow(wxWindow* window, int limitMs)
{
    if (!window || !window->IsShown())
        return;
    // The content (a frame's first child) paints once the window manager has mapped it.
    wxWindow* content = window->GetChildren().empty() ? window : window->GetChildren().front();
    bool painted = false;
    const auto onPaint = [&painted](wxPaintEvent& event) {
        painted = true;
        event.Skip();
    };
    content->Bind(wxEVT_PAINT, onPaint);
    // Before the main loop runs there is no active loop: a loop of our own handles them.
    wxGUIEventLoop ownLoop;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive() ? wxEventLoopBase::GetActive() : &ownLoop;
    const wxLongLong end = wxGetUTCTimeMillis() + limitMs;
    while (!painted && wxGetUTCTimeMillis() < end && !loop->IsYielding()) {
        loop->YieldFor(wxEVT_CATEGORY_UI);
        if (!painted)
            wxMilliSleep(1);
    }
    content->Unbind(wxEVT_PAINT, onPaint);
}
