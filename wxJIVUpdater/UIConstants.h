#pragma once
// The product texts and process-wide values that every window module and the update
// engine share, without any window header: the tool folder, the product name and
// version, the IPC window titles, the account-analytics texts, the user-interface
// language code and the modal-dialog flag. The palette and the fonts are in UIStyle.h.
#include <map>

#include <wx/string.h>

// Tool folder relative to the working folder, which the application start sets to the
// executable's folder. A Windows path: turn it native at the file-system boundary.
inline const wxString kHelperFolder = wxS("updater_lib\\Win");
inline const wxString kProductName = wxS("Zarnu Software Manager");
// The manager's own version, "7.2.0.13". One definition per executable: the library's
// ProductVersion.cpp gives this one, and a build of a later version links its own.
// Read only after static initialisation (the name is bound at first use).
const wxString& GetProductVersion();
inline const wxString& kProductVersion = GetProductVersion();
// Version of the licence-agreement text that the program carries.
inline const wxString kProductRelease = wxS("2024.1");

// Titles of the IPC windows and their ids: 1 is this program's hidden IPC window,
// 2 the job-management client's.
inline const std::map<wxString, int> IpcWindowIds = {
    {wxS("VYX IPC Window"), 1},
    {wxS("RUZ IPC Window"), 2},
};

// Texts of the cloud account reports (sign-in, sign-up, sign-out).
inline const wxString kAnalyticsAccountCategory = wxS("ZarnuAccount");
inline const wxString kAnalyticsStarted = wxS("started");
inline const wxString kAnalyticsFinished = wxS("finished");
inline const wxString kAnalyticsSuccess = wxS("success");
inline const wxString kAnalyticsFail = wxS("fail");

// The user-interface language code ("en", "zh_CN", "pt_BR", ...). Set once at start,
// before any window or worker thread exists; read-only afterwards.
// Maps the GUI library's language identifier: only the exact identifiers of the
// supported languages match (en-US, de-AT, ja-JP give "en"); generic Chinese gives "zh_TW".
void SetUILanguageFromSystemLanguage(int languageId);
// "en" until SetUILanguageFromSystemLanguage has run.
const wxString& GetUILanguage();

// The system's language as the GUI library's identifier, from the machine's facts
// ("system_language", a locale name, default en_US). A language in its default region
// gives the generic language, as Windows reports it (de_DE: German, ja_JP: Japanese);
// other regions their own identifier (de_AT, en_US). wxLANGUAGE_UNKNOWN for a name the
// library does not know.
int GetSystemLanguageId();

// True while one of the program's modal dialogs or message boxes is open: the tray
// icon's menu then shows its exit item disabled. A flag, not a counter. User-interface thread only.
bool IsModalDialogShown();
void SetModalDialogShown(bool shown);
