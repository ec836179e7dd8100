#pragma once
// The two folder helpers that the logger itself stands on. They log nothing, so any
// module (the logger included) may call them.
#include <wx/string.h>

// Folder of the running executable, with a trailing separator. Cached for the process.
const wxString& GetExecutableFolder();

// <user data folder>/<name>/, created (one level) on first use. The result is cached
// per name for the life of the process: a folder that could not be created is not
// tried again, and its path is still returned.
const wxString& GetUserDataSubFolder(const wxString& name);
