// The reference of the start-up benchmark: the least a wxWidgets GTK program does to show
// one frame and a tray icon, with OpenGL kept out of it as the manager keeps it out on a
// machine without a GPU (see AppMain.cpp): both then start without the software driver.
#include <cstdlib>

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/frame.h>
#include <wx/taskbar.h>

#include "WebBrowserModule.h"

namespace {

class MinimalFrame : public wxFrame {
public:
    MinimalFrame() : wxFrame(nullptr, wxID_ANY, "Minimal Tray Program", wxDefaultPosition, wxSize(800, 600))
    {
        m_icon.SetIcon(wxArtProvider::GetIcon(wxART_INFORMATION, wxART_OTHER, wxSize(22, 22)), "Minimal Tray Program");
    }
    ~MinimalFrame() override { m_icon.RemoveIcon(); }

private:
    wxTaskBarIcon m_icon;
};

class MinimalApp : public wxApp {
public:
    bool OnInit() override
    {
        (new MinimalFrame())->Show();
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(MinimalApp);

int main(int argc, char** argv)
{
    // The manager's own switch, before GTK opens the display.
    if (!HasGpuRenderNode())
        ::setenv("GDK_GL", "disable", 0);
    return wxEntry(argc, argv);
}
