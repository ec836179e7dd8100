#include "App.h"

#include <csignal>
#include <vector>

#include <wx/image.h>
#include <wx/log.h>

#include "DataFiles.h"
#include "Frame.h"
#include "Languages.h"
#include "LaunchArguments.h"
#include "UsageConsent.h"

namespace {

bool g_sessionEnded = false;  // GUI thread only: the handler runs from the event loop

// The end of the session closes the window as Windows would, so the data files go with it.
void OnEndOfSession(int)
{
    g_sessionEnded = true;
    const std::vector<wxWindow*> windows(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    for (wxWindow* window : windows)
        window->Close(true);
    // A closed frame is deleted, and the loop left, in idle time; a signal brings no idle event.
    wxWakeUpIdle();
}

}  // namespace

App::App() = default;

App::~App()
{
    if (m_dataResourcesExtracted) {
        wxLogNull noLog;
        oxbrel::DeleteDataFiles();
    }
    m_locale.reset();
}

bool App::OnInit()
{
    // First of all: a session that ends while the program starts no longer kills it with
    // its data files left behind; the end is handled once the window exists.
    SetSignalHandler(SIGTERM, OnEndOfSession);
    SetAppName("Oxbrelian");
    wxInitAllImageHandlers();

    std::vector<wxString> arguments;
    if (oxbrel::HaveProgramArguments())
        arguments = oxbrel::ProgramArguments();
    else
        for (int i = 0; i < argc; ++i)
            arguments.push_back(argv[i]);
    if (!oxbrel::TakeLaunchArguments(arguments))
        return false;

    if (GetLaunchArguments().silentMode && !IsUsageDataEnabled())
        return false;

    ExtractDataResources();
    oxbrel::LoadDataDocuments();

    {
        wxLogNull noLog;
        m_locale = oxbrel::InitUiLocale(GetUiLanguage());
    }

    m_frame = new Frame();
    if (g_sessionEnded) {
        m_frame->Close(true);
        return true;
    }
    if (GetLaunchArguments().silentMode)
        return true;
    m_frame->Centre(wxBOTH);
    m_frame->Show();
    return true;
}

void App::ExtractDataResources()
{
    oxbrel::ExtractDataDocuments();
    m_dataResourcesExtracted = true;
}
