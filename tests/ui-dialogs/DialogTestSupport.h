#pragma once
// Small helpers of the dialog and description-panel tests: real clicks on owner-drawn
// buttons, fonts and colours in words, and screenshots for looking at the windows.
#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/utils.h>
#include <wx/font.h>
#include <wx/window.h>

#include "TestRoot.h"
#include "UIStyle.h"
#include "WindowTestSupport.h"

namespace dialogs_test {

// A press and a release of the left button over the window, as the mouse sends them.
inline void ClickWithMouse(wxWindow* window)
{
    for (const wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
        wxMouseEvent event(type);
        event.SetEventObject(window);
        event.SetId(window->GetId());
        event.SetPosition(wxPoint(window->GetClientSize().x / 2, window->GetClientSize().y / 2));
        window->ProcessWindowEvent(event);
    }
}

inline void ExpectFont(const wxFont& actual, const UIFont& expected, bool underlined = false)
{
    EXPECT_EQ(actual.GetPointSize(), expected.GetPointSize());
    EXPECT_EQ(actual.GetWeight() == wxFONTWEIGHT_BOLD, expected.IsBold());
    EXPECT_EQ(actual.GetUnderlined(), underlined);
}

inline wxString Unwrapped(wxString text)
{
    text.Replace("\n", " ");
    return text;
}

// With ZARNU_SCREENSHOT_DIR set, saves what the screen shows of the window as
// <dir>/<name>.png (ImageMagick's import), for a developer to look at.
inline void MaybeSaveScreenshot(wxWindow* window, const wxString& name)
{
    const char* folder = std::getenv("ZARNU_SCREENSHOT_DIR");
    if (!folder || !window->IsShownOnScreen())
        return;
    zarnu::test::RunEventLoopFor(300);  // let the window be mapped and painted
    const wxRect rect = window->GetScreenRect();
    zarnu::test::SaveScreen(wxString::FromUTF8(folder) + "/" + name + ".png",
                            wxString::Format("%dx%d+%d+%d", rect.width, rect.height, rect.x, rect.y));
}

}  // namespace dialogs_test
