#include "Frame.h"

#include <wx/sizer.h>

#include "CrashReportPanel.h"
#include "LaunchArguments.h"

Frame::Frame()
    : wxFrame(nullptr, wxID_ANY, "Oxbrelian", wxDefaultPosition, wxDefaultSize, wxCAPTION, "frame")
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

Frame::~Frame() = default;
