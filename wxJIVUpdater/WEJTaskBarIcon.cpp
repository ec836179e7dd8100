#include "WEJTaskBarIcon.h"

#include <memory>

#include <json/json.h>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/utils.h>
#include <wx/timer.h>

#include "DesktopNotification.h"
#include "LibrarySymbol.h"
#include "NotificationService.h"
#include "TrayIconImages.h"
#include "UIConstants.h"
#include "UIHelpers.h"
#include "WEJIds.h"
#include "WEJPackageInstaller.h"
#include "platform/Journal.h"

namespace {

constexpr int kAnimationPeriodMs = 300;
constexpr int kBalloonTimeoutMs = 20000;

// The four frames, shared by all icons. They are decoded when an animation first starts
// (the start of the program shows only the normal image), and released with the last
// icon, so that no GUI object outlives the GUI library.
wxIcon g_animationFrames[kTrayAnimationFrameCount];
int g_liveIcons = 0;

wxIcon IconFromPng(const unsigned char* bytes, size_t length)
{
    wxIcon icon;
    const wxBitmap bitmap = BitmapFromMemory(bytes, length);
    if (bitmap.IsOk())
        icon.CopyFromBitmap(bitmap);
    return icon;
}

void DecodeAnimationFramesOnce()
{
    if (g_animationFrames[0].IsOk())
        return;
    for (int i = 0; i < kTrayAnimationFrameCount; ++i) {
        const TrayImageBytes frame = GetTrayAnimationFrame(i);
        g_animationFrames[i] = IconFromPng(frame.bytes, frame.size);
    }
}

#ifdef __WXGTK__
void OnMenuMapped(void* menu, void*)
{
    using SelectFirst = void (*)(void*, int);
    static const auto selectFirst = LibrarySymbol<SelectFirst>("gtk_menu_shell_select_first");
    if (selectFirst)
        selectFirst(menu, 1);  // the first item that can be chosen
}
#endif

// A menu opened from the keyboard starts on its first item, as a screen reader then reads
// it: with nothing chosen it would say nothing until an arrow key.
void SelectFirstItemWhenShown(wxMenu& menu)
{
#ifdef __WXGTK__
    using Connect = unsigned long (*)(void*, const char*, void*, void*, void*, int);
    static const auto connect = LibrarySymbol<Connect>("g_signal_connect_data");
    if (menu.m_menu && connect)
        connect(menu.m_menu, "map", reinterpret_cast<void*>(&OnMenuMapped), nullptr, nullptr, 0);
#else
    (void)menu;
#endif
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(WEJTaskBarIcon, wxTaskBarIcon)
    EVT_TIMER(ID_TRAY_ANIMATION_TIMER, WEJTaskBarIcon::OnAnimationTimer)
    EVT_TASKBAR_LEFT_DOWN(WEJTaskBarIcon::OnLeftClick)
    EVT_TASKBAR_BALLOON_CLICK(WEJTaskBarIcon::OnLeftClick)
    EVT_MENU(ID_SHOW_MAIN_WINDOW, WEJTaskBarIcon::OnMenuOpen)
    EVT_MENU(ID_EXIT_APPLICATION, WEJTaskBarIcon::OnMenuExit)
wxEND_EVENT_TABLE()
    // clang-format on

    WEJTaskBarIcon::WEJTaskBarIcon()
    : wxTaskBarIcon(wxTBI_DEFAULT_TYPE)
{
    ++g_liveIcons;
    SetIconFromPng(kTrayImageNormal, kTrayImageNormalSize, IMAGE_NORMAL);
}

WEJTaskBarIcon::~WEJTaskBarIcon()
{
    if (m_animationTimer) {
        m_animationTimer->Stop();
        delete m_animationTimer;
        m_animationTimer = nullptr;
    }
    if (--g_liveIcons == 0)
        for (wxIcon& frame : g_animationFrames)
            frame = wxNullIcon;
}

void WEJTaskBarIcon::SetNormalIcon()
{
    m_state = 0;
    SetIconFromPng(kTrayImageNormal, kTrayImageNormalSize, IMAGE_NORMAL);
}

void WEJTaskBarIcon::SetUpdatesIcon()
{
    m_state = 1;
    SetIconFromPng(kTrayImageUpdates, kTrayImageUpdatesSize, IMAGE_UPDATES);
}

void WEJTaskBarIcon::SetState(int state)
{
    m_state = state;
}

void WEJTaskBarIcon::SetIconFromPng(const unsigned char* bytes, size_t length, int shownImage)
{
    m_animating = false;
    if (m_animationTimer && m_animationTimer->IsRunning())
        m_animationTimer->Stop();
    ShowIcon(IconFromPng(bytes, length), shownImage);
}

void WEJTaskBarIcon::ShowIcon(const wxIcon& icon, int shownImage)
{
    SetIcon(icon, kProductName);
    m_shownImage = shownImage;
    m_shownTooltip = kProductName;
}

bool WEJTaskBarIcon::AreAnimationFramesDecoded()
{
    return g_animationFrames[0].IsOk();
}

void WEJTaskBarIcon::StartAnimation()
{
    DecodeAnimationFramesOnce();
    if (!m_animationTimer)
        m_animationTimer = new wxTimer(this, ID_TRAY_ANIMATION_TIMER);
    // Start restarts a running timer; the frame index carries on where it was.
    m_animationTimer->Start(kAnimationPeriodMs, wxTIMER_CONTINUOUS);
    m_animating = true;
}

void WEJTaskBarIcon::OnAnimationTimer(wxTimerEvent& /*event*/)
{
    if (m_frameIndex >= kTrayAnimationFrameCount)
        m_frameIndex = 0;
    // A tick already queued when an image was set finds the animation over.
    if (m_animating)
        ShowIcon(g_animationFrames[m_frameIndex], IMAGE_FRAME_0 + m_frameIndex);
    ++m_frameIndex;
}

bool WEJTaskBarIcon::ShowDesktopNotification(const wxString& title, const wxString& text)
{
    // Without a session bus there is no notification service; asking would only start one
    // on the fly (D-Bus autolaunch) or fail.
    wxString bus;
    if (!wxGetEnv("DBUS_SESSION_BUS_ADDRESS", &bus) || bus.empty())
        return false;
    // The library asks the bus on this thread and would wait for the bus timeout when the
    // bus never answers: it is asked only when the service answered a question of our own.
    if (!notificationservice::Answers(bus))
        return false;
    // A click on the notification brings the window back, as a click on the icon does.
    return desktopnotification::Show(bus, title, text, kBalloonTimeoutMs, _("Open Zarnu Software Manager"), [this] {
        wxTaskBarIconEvent click(wxEVT_TASKBAR_BALLOON_CLICK, this);
        ProcessEvent(click);
    });
}

void WEJTaskBarIcon::ShowNotification(const wxString& title, const wxString& text)
{
    Json::Value balloon(Json::objectValue);
    balloon["title"] = std::string(title.utf8_str());
    balloon["text"] = std::string(text.utf8_str());
    balloon["timeout_ms"] = kBalloonTimeoutMs;
    balloon["icon"] = "information";
    balloon["shown"] = ShowDesktopNotification(title, text);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    platform::Journal("balloon", Json::writeString(writer, balloon));
}

void WEJTaskBarIcon::DisableMenu()
{
    m_exiting = true;
}

wxMenu* WEJTaskBarIcon::CreatePopupMenu()
{
    if (m_exiting)
        return nullptr;
    auto* menu = new wxMenu;
    menu->Append(ID_SHOW_MAIN_WINDOW, _("Open Zarnu Software Manager"));
    menu->AppendSeparator();
    menu->Append(ID_EXIT_APPLICATION, _("Exit"));
    // Leaving now would pull the window from under a dialog that waits for an answer. An
    // installation does not hold the exit: the exit asks whether to stop it.
    if (IsModalDialogShown())
        menu->Enable(ID_EXIT_APPLICATION, false);
    return menu;
}

bool WEJTaskBarIcon::ShowMenuForKeyboard()
{
    std::unique_ptr<wxMenu> menu(CreatePopupMenu());
    if (!menu)
        return false;
    SelectFirstItemWhenShown(*menu);
    // Its choices come to this icon's handlers, as from a click on the icon.
    PopupMenu(menu.get());
    return true;
}

void WEJTaskBarIcon::OnLeftClick(wxTaskBarIconEvent& /*event*/)
{
    if (!m_exiting)
        PostToApplication(ID_SHOW_MAIN_WINDOW);
}

void WEJTaskBarIcon::OnMenuOpen(wxCommandEvent& /*event*/)
{
    // A menu opened before the exit began still opens the window.
    PostToApplication(ID_SHOW_MAIN_WINDOW);
}

void WEJTaskBarIcon::OnMenuExit(wxCommandEvent& /*event*/)
{
    PostToApplication(ID_EXIT_APPLICATION);
}

void WEJTaskBarIcon::PostToApplication(int id)
{
    if (wxTheApp)
        wxQueueEvent(wxTheApp, new wxCommandEvent(wxEVT_MENU, id));
}
