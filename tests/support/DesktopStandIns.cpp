#include "DesktopStandIns.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include <wx/filename.h>

#include "platform/Root.h"

namespace zarnu::test {
namespace {

wxString g_opened;

void Write(const wxString& path, const std::string& text)
{
    wxFileName::Mkdir(wxFileName(path).GetPath(), 0700, wxPATH_MKDIR_FULL);
    std::ofstream(path.utf8_str().data(), std::ios::binary) << text;
}

}  // namespace

void InstallDesktopStandIns(const wxString& root)
{
    g_opened = root + "/browser/opened.txt";
    const wxString browser = root + "/browser/record-browser";
    Write(browser, "#!/bin/sh\n# Records the address instead of opening it.\nprintf '%s\\n' \"$1\" >> '" +
                       std::string(g_opened.utf8_str()) + "'\n");
    ::chmod(browser.utf8_str(), 0700);
    ::setenv("BROWSER", browser.utf8_str(), 1);
    // A desktop that has a default browser asks its handler before BROWSER. The same stand-in
    // takes documents (the licence PDF, any other file address): a file that exists is then
    // always taken, whatever viewers this machine has, and a missing one always fails.
    Write(root + "/xdg/data/applications/zarnu-test-browser.desktop",
          "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + std::string(browser.utf8_str()) +
              " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/file;application/pdf;\n"
              "NoDisplay=true\n");
    Write(root + "/xdg/config/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/http=zarnu-test-browser.desktop\n"
          "x-scheme-handler/https=zarnu-test-browser.desktop\nx-scheme-handler/file=zarnu-test-browser.desktop\n"
          "application/pdf=zarnu-test-browser.desktop\n");
    // No desktop environment: xdg-open takes its generic way, as on a bare X display.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID"})
        ::unsetenv(name);
}

void RemoveDesktopBrowser(const wxString& root)
{
    // This process searches its PATH; a program the test starts gets the children's PATH,
    // whose first folder is the root's tools folder. The stand-in is first in both: the
    // real xdg-open would find the recording browser through the XDG folders of the root.
    const wxString script = "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
    const wxString folder = root + "/no-browser";
    for (const wxString& opener :
         {folder + "/xdg-open", platform::KnownFolderPath(platform::KnownFolder::Tools) + "/xdg-open"}) {
        Write(opener, script.utf8_string());
        ::chmod(opener.utf8_str(), 0700);
    }
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (folder + ":" + wxString::FromUTF8(path ? path : "/usr/bin:/bin")).utf8_str(), 1);
}

std::vector<std::string> BrowserOpened()
{
    std::vector<std::string> lines;
    std::ifstream in(g_opened.utf8_str().data());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace zarnu::test
