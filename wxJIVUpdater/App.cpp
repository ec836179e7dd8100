// The application object of Zarnu Software Manager. For now it only starts: it sets the
// working folder, the user-interface language and the log, and shows the main frame.
#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/frame.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "GlobalUtils.h"
#include "Logger.h"
#include "UIConstants.h"
#include "UIStyle.h"

class UpdaterApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
};

wxIMPLEMENT_APP(UpdaterApp);

namespace {

// The system language; any Portuguese is served in Brazilian Portuguese.
int ChooseUILanguage()
{
    const int language = GetSystemLanguageId();
    const wxLanguageInfo* info = wxLocale::GetLanguageInfo(language);
    if (info && info->CanonicalName.StartsWith("pt"))
        return wxLANGUAGE_PORTUGUESE_BRAZILIAN;
    return language;
}

wxFrame* CreateMainFrame()
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, kProductName + " " + kProductVersion,
                              wxDefaultPosition, wxSize(480, 240));
    auto* panel = new wxPanel(frame);
    panel->SetBackgroundColour(kColourDialogBackground);
    auto* label = new wxStaticText(panel, wxID_ANY, kProductName + "\n" + kProductVersion,
                                   wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    label->SetFont(kFont11);
    label->SetForegroundColour(kColourText);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddStretchSpacer();
    sizer->Add(label, 0, wxALIGN_CENTER | wxALL, 20);
    sizer->AddStretchSpacer();
    panel->SetSizer(sizer);
    return frame;
}

}  // namespace

bool UpdaterApp::OnInit()
{
    // Tool files are addressed relative to the working folder.
    wxSetWorkingDirectory(GetExecutableFolder());
    SetUILanguageFromSystemLanguage(ChooseUILanguage());
    VYX_LOG(Info) << "Starting " << kProductName << " " << kProductVersion
                  << ", user-interface language " << GetUILanguage();

    wxFrame* frame = CreateMainFrame();
    SetTopWindow(frame);
    frame->Centre();
    frame->Show();
    return true;
}

int UpdaterApp::OnExit()
{
    VYX_LOG(Info) << "Exiting " << kProductName;
    return wxApp::OnExit();
}
