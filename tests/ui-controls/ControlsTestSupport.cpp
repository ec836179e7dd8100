/*
 * Test helpers: a recorder that logs each button event reaching a window, and an RGB lookup of one
 * bitmap pixel.
 */
#include "ControlsTestSupport.h"

#include <cstdlib>

#include <wx/image.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "TestRoot.h"

namespace zarnu::test {

CommandRecorder::CommandRecorder(wxWindow* window) : m_window(window)
{
    m_window->Bind(wxEVT_BUTTON, &CommandRecorder::OnButton, this);
}

// Windows are destroyed late (at idle time): no event may reach a recorder that is gone.
CommandRecorder::~CommandRecorder()
{
    m_window->Unbind(wxEVT_BUTTON, &CommandRecorder::OnButton, this);
}

void CommandRecorder::OnButton(wxCommandEvent& event)
{
    events.push_back({event.GetId(), event.GetInt(), event.GetEventObject()});
    // Skip lets other handlers still see the event, so recording leaves the window's behaviour
    // unchanged.
    event.Skip();
}

size_t CommandRecorder::CountOf(int id) const
{
    size_t count = 0;
    for (const RecordedCommand& event : events)
        count += event.id == id ? 1 : 0;
    return count;
}

wxColour PixelAt(const wxBitmap& bitmap, int x, int y)
{
    const wxImage image = bitmap.ConvertToImage();
    // Only red, green and blue are read, so any alpha is dropped.
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

}  // namespace zarnu::test
