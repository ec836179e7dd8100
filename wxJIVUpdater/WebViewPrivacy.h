#pragma once
// What the web view keeps on disk stays private to the user, and the cloud tokens never
// reach it: the account page carries the access and refresh token in its address, and
// the browser engine would keep that address in its caches and stores.
//
// UI thread only.
#include <vector>

#include <wx/string.h>

class wxWebView;

// The folders the browser engine writes its data and caches to: its data and cache
// folders under the XDG folders, named after the program.
std::vector<wxString> GetWebViewPrivateFolders();

// Makes those folders private (0700, created so when missing) before a web view exists,
// and switches the engine's resource caches off, so no page, address or answer of the
// cloud is written to its disk cache, whatever the server's caching headers say. Call
// once the web view library is loaded. Returns false (logged) when a folder could not
// be made private.
bool PrepareWebViewPrivacy();
