#pragma once
// The usage consent that silent mode relies on. The sender keeps none of its own: it asks
// the job-management client's shared preferences first and, only when that file cannot be
// opened, the flag file that the manager writes. Nothing here shows or logs anything; every
// failure counts as no consent.
#include <string>

#include <wx/string.h>

// Source 1 ("usageData" of %APPDATA%\Zarnu RUZ\RUZSharedPreferences), else source 2.
bool IsUsageDataEnabled();
// Source 2 alone: a line of "wxWidgets.conf.json" that holds both "enabled" and "true".
bool IsAnalyticsFlagEnabled();
// "<all-users application data>\jivQORM\wxWidgets.conf.json"; decided once per process,
// empty when the folder did not exist at the first call.
wxString GetAnalyticsFlagFilePath();
// "<all-users application data>\jivQORM".
wxString GetAnalyticsFlagFolder();

namespace oxbrel {

// The client's shared preferences file: under APPDATA when set, else under the user's
// roaming application-data folder.
wxString SharedPreferencesPath();

// The consent that the bytes of each source give: a "usageData" text "true" (any case) in
// the shared preferences; a line holding "enabled" and "true" in the flag file.
bool SharedPreferencesConsent(const std::string& bytes);
bool FlagFileConsent(const std::string& bytes);

}  // namespace oxbrel
