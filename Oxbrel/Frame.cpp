#include "Frame.h"

#include <wx/sizer.h>

#include "CrashReportPanel.h"
#include "LaunchArguments.h"
#include "ReportUploader.h"

Frame::Frame() : wxFrame(nullptr, wxID_ANY, "Oxbrelian", wxDefaultPosition, wxDefaultSize, wxCAPTION, "frame")
{
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    auto* panel = new CrashReportPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "CrashReportPanel");
    panel->Initialize();
    if (GetLaunchArguments().silentMode)
        panel->SendReport();
    sizer->Add(panel, 0, wxALL | wxEXPAND, 1);
    SetSizerAndFit(sizer);
    Layout();
}

// The frame's end is the program's end: a running upload is waited for and the connection
// to the report server is closed while the GUI library still runs.
Frame::~Frame()
{
    ReportUploader::EndOfProgram();
}
