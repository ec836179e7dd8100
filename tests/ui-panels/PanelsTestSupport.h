#pragma once
// Shared bits of the page tests: a shown frame to hold a page, the program's files that
// the pages look for beside the test program, the analytics companion's installation and
// consent file, the preference file, and optional screenshots.
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

class wxFrame;
class wxWindow;

namespace panelstest {

// A shown 800 x 600 frame with a vertical sizer; destroyed by the caller (Destroy).
wxFrame* MakeFrame(const wxString& title);
// Adds the page to the frame's sizer (proportion 1, expand), shows it and lays out.
void Place(wxFrame* frame, wxWindow* page);

// Copies an image of the program's images folder (source tree) to where the pages look
// for it beside this test program; removes it from there.
void InstallImage(const wxString& name);
void RemoveImage(const wxString& name);

// The analytics companion: its install key and program, and its data folder.
void InstallCompanionProgram();
void UninstallCompanionProgram();
wxString CompanionDataFolder();
void MakeCompanionDataFolder();
wxString ConsentFilePath();

// The preference file, written whole and read back (line ends read as "\n": the
// preference writer ends the lines it writes with "\r\n").
void WritePreferenceFile(const std::string& text);
std::string ReadPreferenceFile();

// The run's log file text.
std::string LogText();
bool Contains(const std::string& text, const std::string& part);

// A loopback port that nothing listens on.
int ClosedPort();

// Records the wxEVT_BUTTON events of one id that reach a window; lets them travel on.
class CommandRecorder {
public:
    CommandRecorder(wxWindow* window, int id);
    ~CommandRecorder();
    CommandRecorder(const CommandRecorder&) = delete;
    CommandRecorder& operator=(const CommandRecorder&) = delete;
    std::vector<int> ints;

private:
    void OnButton(wxCommandEvent& event);
    wxWindow* m_window;
    int m_id;
};

// With ZARNU_SCREENSHOT_DIR set, shows what is on screen there as <name>.png.
void MaybeScreenshot(const wxString& name);

}  // namespace panelstest
