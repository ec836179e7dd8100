#pragma once
// The program's icon in the notification area: the normal or the updates-available image,
// or four frames cycling while a download or installation runs; a two-item menu; balloons;
// and the event target through which other modules reach the application object.
//
// Its own table handles only the animation timer, clicks and the two menu commands. Every
// other event posted to the icon runs off the end of that table and the GUI library hands
// it to the application object (wxTheApp): the update checker's ID_UPDATE_CHECK_COMPLETED,
// the ipc watcher's ID_IPC_SIGNAL_RECEIVED and the window's ID_EXIT_AND_RESTART arrive
// there unchanged. Clicks and menu commands become fresh menu command events queued to
// the application object: ID_SHOW_MAIN_WINDOW and ID_EXIT_APPLICATION.
//
// User-interface thread only; worker threads only post events to it.
#include <memory>

#include <wx/string.h>
#include <wx/taskbar.h>

class wxIcon;
class wxMenu;
class wxTimer;
class wxTimerEvent;

class WEJTaskBarIcon : public wxTaskBarIcon {
public:
    // Which image the icon shows (GetShownImage): a frame index 0-3 while animating.
    enum ShownImage {
        IMAGE_NONE = -1,
        IMAGE_FRAME_0 = 0,
        IMAGE_NORMAL = 4,
        IMAGE_UPDATES = 5,
    };

    // Shows the normal image; the icon lives until the application exits.
    WEJTaskBarIcon();
    ~WEJTaskBarIcon() override;

    // State 0 and the normal image; ends an animation.
    void SetNormalIcon();
    // State 1 and the updates-available image; ends an animation.
    void SetUpdatesIcon();
    // -1 while an update check runs, 0 normal, 1 updates available. The image stays.
    void SetState(int state);
    int GetState() const { return m_state; }

    // Cycles the four frames every 300 ms until SetNormalIcon or SetUpdatesIcon; a second
    // call continues from the current frame.
    void StartAnimation();

    // The balloon (title, text), 20 s, information icon: written to the platform journal
    // as kind "balloon" and shown as a desktop notification where a notification service
    // runs on the session bus (its "shown" field tells). A click on the notification
    // counts as a click on the balloon.
    void ShowNotification(const wxString& title, const wxString& text);

    // The exit has begun: no menu from now on, and left clicks are ignored. Never undone.
    void DisableMenu();

    // Called by the GUI library on a right click: "Open Zarnu Software Manager", a
    // separator and "Exit" (greyed while a modal dialog is open or an installation runs);
    // no menu once the exit has begun.
    wxMenu* CreatePopupMenu() override;
    // The same menu for the keyboard, from the window (its menu key): a tray host takes no
    // keyboard focus, so keys never reach the icon itself. Returns once the menu is closed;
    // false when no menu is offered (the exit has begun).
    bool ShowMenuForKeyboard();

    // What the icon shows and does, for the window's own checks and for tests.
    bool IsAnimating() const { return m_animating; }
    int GetFrameIndex() const { return m_frameIndex; }
    bool IsExiting() const { return m_exiting; }
    int GetShownImage() const { return m_shownImage; }
    const wxString& GetShownTooltip() const { return m_shownTooltip; }
    // Null until the first StartAnimation.
    wxTimer* GetAnimationTimer() const { return m_animationTimer; }
    // The frames are decoded at the first StartAnimation of any icon and kept until the
    // last icon goes.
    static bool AreAnimationFramesDecoded();

    void OnAnimationTimer(wxTimerEvent& event);
    void OnLeftClick(wxTaskBarIconEvent& event);
    void OnMenuOpen(wxCommandEvent& event);
    void OnMenuExit(wxCommandEvent& event);

private:
    // Ends an animation and shows the image decoded from the bytes.
    void SetIconFromPng(const unsigned char* bytes, size_t length, int shownImage);
    void ShowIcon(const wxIcon& icon, int shownImage);
    // True when a notification service took the notification.
    bool ShowDesktopNotification(const wxString& title, const wxString& text);
    // Queues a fresh menu command with the id to the application object.
    void PostToApplication(int id);

    wxTimer* m_animationTimer = nullptr;
    bool m_animating = false;
    int m_frameIndex = 0;
    bool m_exiting = false;
    int m_state = 0;
    int m_shownImage = IMAGE_NONE;
    wxString m_shownTooltip;

    wxDECLARE_EVENT_TABLE();
};
