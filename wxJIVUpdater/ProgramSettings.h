#pragma once
// Settings of the program that must not be built into it (keys, passwords, accounts):
// the optional file "settings.json" beside the executable, one JSON object of names to
// texts. A setting that is absent (or the file itself) gives the caller's default, which
// is the value the program used to carry built in. Values are never logged.
#include <wx/string.h>

// The setting's text, else defaultValue. The file is read once per process. A JSON true,
// false or whole number is taken as its text ("true", "400").
wxString GetProgramSetting(const wxString& name, const wxString& defaultValue);

// Why the file gives no usable value for this name although it may mean to: the file is
// there but is no JSON object and its bytes name the setting (or cannot be read), or it
// gives the name a value that is no text (an array, an object). Empty when the value was taken or the name (or the file) is absent. A setting
// that guards something fails closed on it instead of taking its default.
wxString ProgramSettingFault(const wxString& name);

// <executable folder>/settings.json
wxString GetProgramSettingsFilePath();

// Tests only: reads the settings from this file instead. Must be called before the
// first GetProgramSetting of the process.
void SetProgramSettingsFileForTesting(const wxString& path);
