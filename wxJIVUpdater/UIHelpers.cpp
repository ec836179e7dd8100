#include "UIHelpers.h"

#include "AccessibleControls.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/hyperlink.h>
#include <wx/settings.h>
#include <wx/utils.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/window.h>

#include "LibrarySymbol.h"
#include "OutsideText.h"
#include "ProcessRunner.h"
#include "ProgramFolders.h"
#include "platform/Process.h"

namespace {

// xdg-open ends once it has tried every way to a browser that it knows, and its status says
// whether one took the address. Its end is looked for on a timer of our own, whoever handles
// the child-end signal in the process. It runs on its own: a browser that it starts and that
// stays in the foreground never holds the window up.
class DesktopOpenerWatch : public wxTimer {
public:
    DesktopOpenerWatch(pid_t opener, WebAddressNotOpened notOpened)
        : m_opener(opener), m_notOpened(std::move(notOpened))
    {
        Start(kLookEveryMs);
    }

    void Notify() override
    {
        int status = 0;
        const pid_t ended = ::waitpid(m_opener, &status, WNOHANG);
        if (ended == 0 || (ended < 0 && errno == EINTR))
            return;
        Stop();
        // Told from the event loop, not from within the timer; an end that cannot be read
        // (no such child) is taken as a failure too: nothing says a browser took it.
        if (ended != m_opener || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            wxTheApp->CallAfter(m_notOpened);
        wxTheApp->CallAfter([this] { delete this; });
    }

private:
    static constexpr int kLookEveryMs = 200;
    pid_t m_opener;
    WebAddressNotOpened m_notOpened;
};

void TellNoBrowserOpened(const wxString& address)
{
    ShowMessageBoxModal(
        wxString::Format(_("No web browser could open %s."), BoundOutsideText(address, kShownParagraphLength)),
        kProductName, wxOK | wxICON_INFORMATION, nullptr);
}

}  // namespace

bool OpenInDesktopBrowser(const wxString& address, const WebAddressNotOpened& notOpened)
{
    const WebAddressNotOpened tell =
        notOpened ? notOpened : WebAddressNotOpened([address] { TellNoBrowserOpened(address); });
    wxLogNull noLog;  // a desktop without a browser must not open the library's error box
    // "www." addresses have no scheme; xdg-open would take them for a file name.
    const wxString target = address.Lower().StartsWith(wxS("www.")) ? wxS("http://") + address : address;
    // The library's own way starts xdg-open and reports only that it started: on a desktop
    // without a browser the user would be told nothing.
    wxString path, opener;
    if (wxGetEnv(wxS("PATH"), &path) && wxFindFileInPath(&opener, path, wxS("xdg-open"))) {
        // With this program's environment (the session's browser choice), no shell.
        const pid_t started = platform::StartWithOwnEnvironment(opener, {target});
        if (started > 0) {
            new DesktopOpenerWatch(started, tell);  // deletes itself once the opener has ended
            return true;
        }
    } else if (wxLaunchDefaultBrowser(target, wxBROWSER_NOBUSYCURSOR)) {
        return true;
    }
    tell();
    return false;
}

void UseThemeLinkColours(wxGenericHyperlinkCtrl* link)
{
    const wxColour colour = wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT);
    if (!colour.IsOk())
        return;
    link->SetNormalColour(colour);
    link->SetHoverColour(colour);
    link->SetVisitedColour(colour);
}

namespace {
// Every program with windows opens web addresses in the desktop's browser.
const bool kDesktopBrowserSet = (SetWebAddressOpener(&OpenInDesktopBrowser), true);
}  // namespace

wxBitmap LoadImageBitmap(const wxString& name)
{
    wxLogNull noLog;  // a missing image must not open an error box
    const wxString path = GetImagesFolder() + name;
    // Decoded by the library's own PNG reader where the program has registered it: the
    // toolkit's file loader sniffs every image format it knows for each file first, several
    // times the work for the small images here (the window's first screen reads nine).
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG)) {
        wxImage image;
        if (!wxFileName::FileExists(path) || !image.LoadFile(path, wxBITMAP_TYPE_PNG) || !image.IsOk())
            return wxBitmap();
        return wxBitmap(image);
    }
    wxBitmap bitmap;
    if (!bitmap.LoadFile(path, wxBITMAP_TYPE_PNG))
        return wxBitmap();
    return bitmap;
}

wxBitmap BitmapFromMemory(const void* bytes, size_t count)
{
    if (!bytes || count == 0)
        return wxBitmap();
    wxLogNull noLog;
    wxMemoryInputStream stream(bytes, count);
    const wxImage image(stream, wxBITMAP_TYPE_ANY);
    if (!image.IsOk())
        return wxBitmap();
    return wxBitmap(image);
}

int GetActionButtonWidth(wxWindow* window, const wxFont& font)
{
    wxClientDC dc(window);
    dc.SetFont(font);
    int widest = 0;
    for (const wxString& text : {_("Install"), _("Upgrade"), _("Download")})
        widest = std::max(widest, dc.GetTextExtent(text).GetWidth());
    return std::max(widest + 15, 120);
}

int GetCachedActionButtonWidth(wxWindow* window, const wxFont& font)
{
    static std::once_flag once;
    static int width = 0;
    std::call_once(once, [&] { width = GetActionButtonWidth(window, font); });
    return width;
}

PlainPanel::PlainPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                       const wxString& name)
    : wxPanel(parent, id, pos, size, style, name)
{
    m_container.DisableSelfFocus();
}

wxPanel* CreateSeparatorLine(wxWindow* parent)
{
    auto* line =
        new PlainPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 1), wxTAB_TRAVERSAL | wxNO_BORDER, wxS("panel"));
    line->SetBackgroundColour(kColourSeparator);
    SetAccessibleRole(line, AccessibleRole::Separator);
    return line;
}

int ShowMessageBoxModal(const wxString& message, const wxString& caption, long style, wxWindow* parent)
{
    SetModalDialogShown(true);
    const int result = wxMessageBox(message, caption, style, parent);
    SetModalDialogShown(false);
    return result;
}

void AllocateChildrenAsPlaced(wxWindow* container)
{
#ifdef __WXGTK__
    struct Allocation {
        int x, y, width, height;
    };
    using Flag = int (*)(void*);
    using Parent = void* (*)(void*);
    using Allocate = void (*)(void*, Allocation*);
    using Queue = void (*)(void*);
    static const auto mapped = LibrarySymbol<Flag>("gtk_widget_get_mapped");
    static const auto parentOf = LibrarySymbol<Parent>("gtk_widget_get_parent");
    static const auto allocationOf = LibrarySymbol<Allocate>("gtk_widget_get_allocation");
    static const auto allocate = LibrarySymbol<Allocate>("gtk_widget_size_allocate");
    static const auto queueAllocate = LibrarySymbol<Queue>("gtk_widget_queue_allocate");
    if (!container || !mapped || !parentOf || !allocationOf || !allocate || !queueAllocate)
        return;
    void* holder = nullptr;  // the toolkit's container of the children (a scrolled window's inner one)
    bool lagging = false;
    for (wxWindow* child : container->GetChildren()) {
        void* widget = child->GetHandle();
        if (child->IsTopLevel() || !child->IsShown() || !widget || !mapped(widget))
            continue;
        holder = parentOf(widget);
        Allocation allocation{};
        allocationOf(widget, &allocation);
        if (allocation.width != child->GetSize().GetWidth() || allocation.height != child->GetSize().GetHeight())
            lagging = true;
    }
    if (!lagging || !holder || !mapped(holder))
        return;
    // Its own allocation again, marked as needed: the container then places every child anew.
    Allocation allocation{};
    allocationOf(holder, &allocation);
    queueAllocate(holder);
    allocate(holder, &allocation);
#else
    (void)container;
#endif
}
