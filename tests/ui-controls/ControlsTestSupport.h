#pragma once
// Shared bits of the control tests: a recorder of command events and the colour of a
// pixel (the screenshot is in WindowTestSupport.h).
#include <vector>

#include <wx/bitmap.h>
#include <wx/event.h>
#include <wx/string.h>

class wxWindow;

namespace zarnu::test {

// One recorded command event.
struct RecordedCommand {
    int id = 0;
    int intValue = 0;
    wxObject* object = nullptr;
};

// Records the wxEVT_BUTTON events that reach a window and lets them travel on.
class CommandRecorder {
public:
    explicit CommandRecorder(wxWindow* window);
    ~CommandRecorder();
    CommandRecorder(const CommandRecorder&) = delete;
    CommandRecorder& operator=(const CommandRecorder&) = delete;
    std::vector<RecordedCommand> events;
    size_t CountOf(int id) const;

private:
    wxWindow* m_window;
    void OnButton(wxCommandEvent& event);
};

// Colour of one pixel of a bitmap.
wxColour PixelAt(const wxBitmap& bitmap, int x, int y);

}  // namespace zarnu::test
