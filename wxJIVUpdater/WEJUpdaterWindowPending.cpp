// Placeholders of the main window's flows that are not built yet, so that the window
// links and its event table is complete. Each handler lets its event go on unhandled;
// each operation does nothing (or reports failure). Every definition moves to the flow's
// own source file when that flow is built, and this file goes with the last of them.
#include "WEJUpdaterWindow.h"

#include <wx/textctrl.h>
#include <wx/timer.h>


// ---- Licence-agreement view: handled once the licence flow exists -------------------------

int UpdaterWindow::ShowEULA() { return 0; }
bool UpdaterWindow::CreateAndShowLicenseView() { return false; }
void UpdaterWindow::OnLicenseUsageCheckbox(wxCommandEvent& event) { event.Skip(); }
void UpdaterWindow::OnLicenseAgree(wxCommandEvent& event) { event.Skip(); }
void UpdaterWindow::OnLicenseCancel(wxCommandEvent& event) { event.Skip(); }
void UpdaterWindow::OnLicenseTextUrl(wxTextUrlEvent& event) { event.Skip(); }



// ---- Self-update and upgrade notices: handled once those flows exist ----------------------

void UpdaterWindow::OnDownloadThreadFinished(wxThreadEvent& event) { event.Skip(); }
bool UpdaterWindow::ReadPendingOperations(std::map<wxString, long>& /*operations*/) { return false; }
wxArrayString UpdaterWindow::ReadPendingOperationNames() { return wxArrayString(); }
void UpdaterWindow::StartSelectedOperationsAfterSelfUpdate(const std::map<wxString, long>& /*operations*/) {}
void UpdaterWindow::ShowPackageUpgradePanel(MessagePanelCallback /*continueCallback*/,
                                            MessagePanelCallback /*cancelCallback*/)
{
}
void UpdaterWindow::ShowManagerUpgradeNotice() {}
void UpdaterWindow::ContinueAfterSelfUpdate(const wxString& /*oldManagerVersion*/) {}
