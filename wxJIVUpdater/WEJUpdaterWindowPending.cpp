// Placeholders of the main window's flows that are not built yet, so that the window
// links and its event table is complete. Each handler lets its event go on unhandled;
// each operation does nothing (or reports failure). Every definition moves to the flow's
// own source file when that flow is built, and this file goes with the last of them.
#include "WEJUpdaterWindow.h"

#include <wx/textctrl.h>
#include <wx/timer.h>


// ---- Cloud session and dependencies: handled once the cloud-session flow exists -----------

void UpdaterWindow::OnSignInRequired(wxCommandEvent& event) { event.Skip(); }
void UpdaterWindow::OnQIVWebViewSessionEnd(wxCommandEvent& event) { event.Skip(); }
void UpdaterWindow::OnWebSessionEndedDeferred(QIVPageCommand /*command*/) {}
void UpdaterWindow::OnInstallVYXDependencies(wxThreadEvent& event) { event.Skip(); }
void UpdaterWindow::ShowDependencyLoadError() {}
