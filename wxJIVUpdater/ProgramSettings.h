#pragma once
// Settings of the program that must not be built into it (keys, passwords, accounts):
// the optional file "settings.json" beside the executable, one JSON object of names to
// texts. A setting that is absent (or the file itself) gives the caller's default, which
// is the value the program used to carry built in. Values are never logged.
#include <wx/string.h>

// The setting's text, else defaultValue. The file is read once per process.
wxString GetProgramSetting(const wxString& name, const wxString& defaultValue);

// <executable folder>/settings.json
wxString GetProgramSettingsFilePath();

// Tests only: reads the settings from this file instead. Must be called before the
// first GetProgramSetting of the process.
void SetProgramSettingsFileForTesting(const wxString& path);
