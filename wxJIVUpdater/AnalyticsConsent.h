#pragma once
// The user's consent to usage analytics and the start of the analytics library.
//
// The maker's monitoring companion "jivQORM" keeps its data in
// <all-users application data>/jivQORM. The consent lives there in "wxWidgets.conf.json",
// one line followed by CR LF: {"enabled":true} or {"enabled":false}. The crash report
// sender reads the same file, line by line: a line that holds both "enabled" and "true"
// is consent; a missing folder or file is none. Writes replace the whole file at once,
// so a reader sees the old choice or the new one, never half a file.
//
// Free functions without state or lock.
#include <wx/arrstr.h>
#include <wx/string.h>

constexpr const char* kAnalyticsAppName = "JIV-ZarnuSoftwareManager";

// <all-users application data>/jivQORM (not created); empty when that folder is unknown.
wxString GetQormDataFolder();
// <companion data folder>/wxWidgets.conf.json; empty when the folder is unknown.
wxString GetQormAnalyticsFlagFilePath();

// "InstallPath" of the machine key "JIV\jivQORM", else of "Brennholt\jiv_QORM"; empty
// when neither holds it.
wxString GetQormInstallPath();
// The install path holds "jivQORM.exe".
bool IsQormAppInstalled();

bool QormAnalyticsFlagFileExists();
// A line of the consent file holds both "enabled" and "true" (the encoding follows a
// byte-order mark, else UTF-8).
bool IsQormAnalyticsFlagEnabled();
// Stores the choice. Nothing happens when the companion data folder does not exist (it is
// never created here), nor when consent is withdrawn and there is no file.
void ToggleJIVQormAnalyticsFlag(bool enabled);

// Starts the analytics library once at start-up, after the locale is chosen:
// Initialize, SetAnalyticsEnabled(true), SetAppInfo(name, version, language); then makes
// sure its working folder <all-users application data>/jivQORM/RUZServer exists.
// languageName: the short canonical locale name, e.g. en_US.
void initRUZAnalytics(const wxString& languageName);

// RUZAnalytics::ButtonAction with the texts as UTF-8.
void ReportRUZButtonAction(const wxString& category, const wxArrayString& events);
