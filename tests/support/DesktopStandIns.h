#pragma once
// The desktop as a test sees it: web addresses and documents handed to the desktop land in
// a recording stand-in (through xdg-open's BROWSER variable and the XDG default handler for
// http, https, file addresses and PDF documents), and no session bus is inherited, so no
// test opens a real browser or viewer or shows a real notification. A document is recorded
// by its path, as a viewer gets it; a file that does not exist makes xdg-open fail.
#include <string>
#include <vector>

#include <wx/string.h>

namespace zarnu::test {

// Sets the stand-ins up in the given fresh root (called for every test case).
void InstallDesktopStandIns(const wxString& root);

// A desktop without a browser, for this process and the programs it starts from now on:
// xdg-open (first on PATH and on the children's PATH) says that no method opens the
// address and ends with its status for that (3), as the real one does where no browser is
// installed.
void RemoveDesktopBrowser(const wxString& root);

// The addresses and document paths the stand-in was asked to open, oldest first.
std::vector<std::string> BrowserOpened();

}  // namespace zarnu::test
