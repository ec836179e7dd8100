/*
 * Provides helpers the page tests call around a page under test: a shown frame to hold the page,
 * copies of the program's images, a registry key and executable standing for the analytics
 * companion, the companion's data and consent paths, the preference file, the log, and a recorder
 * of button events. Paths come from the program's own folder functions and the platform layer, so
 * tests and pages look in the same places. Setup steps fail through gtest ASSERT macros, which
 * return only from the helper; the calling test records a fatal failure but carries on. The
 * removal helpers first check that their target exists, so they can run before any install.
 */
#include "PanelsTestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "Logger.h"
#include "LoopbackService.h"
#include "ProgramFolders.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WindowTestSupport.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/Root.h"

namespace panelstest {

wxFrame* MakeFrame(const wxString& title)
{
    // The frame is shown so that its children get real sizes and their DCs can measure text. Its
    // vertical sizer is what Place adds a page to.
    auto* frame = new wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(800, 600));
    frame->SetSizer(new wxBoxSizer(wxVERTICAL));
    frame->Show();
    return frame;
}

void Place(wxFrame* frame, wxWindow* page)
{
    // Proportion 1 with wxEXPAND makes the page fill the frame's client area. Layout runs after
    // Show so the page gets its final size.
    frame->GetSizer()->Add(page, 1, wxEXPAND, 0);
    page->Show();
    frame->Layout();
}

void InstallImage(const wxString& name)
{
    // With wxPATH_MKDIR_FULL, missing parent folders are created and an existing folder counts as
    // success. The image is copied from the source tree's images folder under the same name.
    ASSERT_TRUE(wxFileName::Mkdir(GetImagesFolder(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxCopyFile(zarnu::test::SourceDir() + "/wxJIVUpdater/images/" + name, GetImagesFolder() + name));
}

void RemoveImage(const wxString& name)
{
    // The file is only removed when it exists, so a TearDown can call this whether or not the test
    // installed the image.
    if (wxFileName::FileExists(GetImagesFolder() + name)) {
        ASSERT_TRUE(wxRemoveFile(GetImagesFolder() + name));
    }
}

void InstallCompanionProgram()
{
    // Creates the companion's machine key with its install path. A two-byte "MZ" file is then
    // written at the native location mapped from that Windows path, so both the key and the
    // executable are present.
    platform::RegKey key(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\jivQORM"));
    ASSERT_TRUE(key.Create(true));
    ASSERT_TRUE(key.SetValue(wxS("InstallPath"), wxS("C:\\Program Files\\JIV\\jivQORM")));
    ASSERT_TRUE(
        zarnu::test::WriteTextFile(platform::NativePath(wxS("C:\\Program Files\\JIV\\jivQORM\\jivQORM.exe")), "MZ"));
}

void UninstallCompanionProgram()
{
    platform::RegKey key(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\jivQORM"));
    // The key and the file are each removed only if present, so a test can call this before any
    // install or call it twice.
    if (key.Exists()) {
        ASSERT_TRUE(key.DeleteSelf());
    }
    const wxString program = platform::NativePath(wxS("C:\\Program Files\\JIV\\jivQORM\\jivQORM.exe"));
    if (wxFileName::FileExists(program)) {
        ASSERT_TRUE(wxRemoveFile(program));
    }
}

wxString CompanionDataFolder()
{
    return platform::KnownFolderPath(platform::KnownFolder::CommonAppData) + "/jivQORM";
}

void MakeCompanionDataFolder()
{
    ASSERT_TRUE(platform::MakeFolders(CompanionDataFolder()));
}

wxString ConsentFilePath()
{
    return CompanionDataFolder() + "/wxWidgets.conf.json";
}

void WritePreferenceFile(const std::string& text)
{
    ASSERT_TRUE(zarnu::test::WriteTextFile(GetPreferenceFilePath(), text));
}

std::string ReadPreferenceFile()
{
    // Every '\r' is dropped so comparisons can use "\n" line ends. For example, "a=1\r\nb=2\r\n"
    // becomes "a=1\nb=2\n".
    std::string text = zarnu::test::ReadTextFile(GetPreferenceFilePath());
    std::string lines;
    for (char c : text)
        if (c != '\r')
            lines += c;
    return lines;
}

std::string LogText()
{
    return zarnu::test::ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

int ClosedPort()
{
    // The port is returned without anything being bound to it, so a connection to it on the
    // loopback address is refused.
    return zarnu::test::PickFreePort();
}

CommandRecorder::CommandRecorder(wxWindow* window, int id) : m_window(window), m_id(id)
{
    // Only wxEVT_BUTTON events with this one id are recorded. The destructor unbinds with the same
    // arguments so the window never calls into a destroyed recorder. The window must therefore
    // outlive the recorder.
    m_window->Bind(wxEVT_BUTTON, &CommandRecorder::OnButton, this, m_id);
}

CommandRecorder::~CommandRecorder()
{
    m_window->Unbind(wxEVT_BUTTON, &CommandRecorder::OnButton, this, m_id);
}

void CommandRecorder::OnButton(wxCommandEvent& event)
{
    // The event's int, such as a tab id, is kept in arrival order. Skip lets the event continue to
    // the window's other handlers.
    ints.push_back(event.GetInt());
    event.Skip();
}

void MaybeScreenshot(const wxString& name)
{
    wxString folder;
    // When the variable is unset or empty, the function returns at once, without waiting or taking
    // a picture. Otherwise the 2-second event loop gives pages time to paint before the capture.
    if (!wxGetEnv("ZARNU_SCREENSHOT_DIR", &folder) || folder.empty())
        return;
    // The browser engine paints a moment after its page has loaded.
    zarnu::test::RunEventLoopFor(2000);
    zarnu::test::MaybeScreenshot(name);
}

}  // namespace panelstest
