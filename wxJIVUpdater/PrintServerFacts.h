#pragma once
// Facts of a print server of the maker's running on this very machine: whether it is
// one, its codebase (server software generation), the model and maker that its printer
// description file names, and the version of its server component. Everything comes
// from the machine key "JIV\SERVER" (values ProgramPath and CodebaseVersion) and from
// files in its installation folder; nothing needs the network.
#include <wx/string.h>

// The key "JIV\SERVER" exists (in the view GetHKLMRegistryPath chooses). Computed on
// the first call and fixed for the process.
bool IsZarnuServer();

// The normalised codebase, read afresh: empty (no server or no value), "7.0" (below 9),
// "9.1" (9 on Windows XP, Server 2003 or 7), "9.0" (9 elsewhere), otherwise the registry
// text unchanged (also when it is not a number, which is logged).
wxString _GetServerCodebase();

// The result of the first _GetServerCodebase call, kept for the process.
const wxString& GetCachedServerCodebase();

// Model name and manufacturer from the first "*.ppd" file of
// <ProgramPath>\server\dev0\English. Each output is written only when its line is found.
void GetJIVServerAttributes(wxString& modelName, wxString& manufacturer);

// Dotted file version of <ProgramPath>\Server\system[32]\zarnumorvex.exe ("system32"
// from codebase 11 on); empty below codebase 7, without a server or without the file.
wxString GetLocalServerComponentVersion(const wxString& codebase);

// "%d.%d.%d.%d" of the file's version resource; empty when the file is missing, has no
// version, or its path is too long for the system's 260-character path buffer.
wxString GetFileVersionDotted(const wxString& path);

// GetLocalServerComponentVersion(codebase) for the short name "JDF" (exactly), else empty.
wxString GetJdfComponentVersion(const wxString& shortName, const wxString& codebase);
