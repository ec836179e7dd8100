#pragma once
// Messages between the manager and the job-management client, by window title.
//
// The manager keeps a hidden window "VYX IPC Window" that receives the client's records
// (LaunchVYX, LaunchVYXExtension) and hands them to its listener, the main window; it
// sends its own records (RefreshInstalledApps) to the client's "RUZ IPC Window".
//
// A record is 1028 bytes: the receiving title's id (little-endian 32 bit; the receiver
// ignores it), then 1024 bytes of text "<number>:<message>" ended by a zero byte, the
// rest zero. The transport is platform/WindowMessages.h; records are handled on the
// user-interface thread, one at a time, while their sender waits.
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include <wx/dialog.h>
#include <wx/string.h>

#include "UIConstants.h"
#include "platform/WindowMessages.h"

inline constexpr char kVyxIpcWindowTitle[] = "VYX IPC Window";  // this program
inline constexpr char kRuzIpcWindowTitle[] = "RUZ IPC Window";  // the job-management client

constexpr size_t kIpcRecordSize = 1028;
constexpr size_t kIpcRecordTextSize = 1024;  // text and its zero byte

// Window title -> id, compared exactly: "VYX IPC Window" 1, "RUZ IPC Window" 2: the map
// IpcWindowIds of UIConstants.h, the program's only definition of it.

// Receives the records of the hidden window. The main window implements it.
class INotificationEventHandler {
public:
    virtual void HandleIpcNotification(long number, const wxString& text) = 0;

protected:
    ~INotificationEventHandler() = default;  // never deleted through the interface
};

// The record for a target id and a text (written as narrow text and cut, at a character
// boundary, so that it and its zero byte fit in the 1024 bytes).
std::string BuildIpcRecord(int targetId, const wxString& text);

// The fields of a received record. The text is read from offset 4 up to the first zero
// byte (at most 1024 bytes and never past the data) as UTF-8 (empty when it is not);
// number = the leading decimal digits before the first ":" (-1 when none), text = the
// part after the first ":" (empty without one).
struct IpcRecordFields {
    long number = -1;
    wxString text;
};
IpcRecordFields ParseIpcRecord(const void* data, size_t size);

class IpcChannel;

// The hidden top-level window that holds the title. Never shown.
class IPCHelperWindow : public wxDialog {
public:
    // Creates the window and registers its title; records then arrive through
    // MSWWindowProc on the thread that created it.
    IPCHelperWindow(IpcChannel* channel, const wxString& title);
    ~IPCHelperWindow() override;

    // The window procedure: a copy-data message (lParam points to a platform::CopyData)
    // is decoded and handed to the channel's listener; then the default procedure runs
    // for every message and its result is returned.
    platform::MessageResult MSWWindowProc(unsigned message, platform::MessageWParam wParam,
                                          platform::MessageLParam lParam);

    // False when another live window already held the title at creation.
    bool IsReceiving() const;

    // Stops receiving and forgets the channel. The channel calls it before Destroy, since
    // the window itself is deleted only later.
    void DetachChannel();

private:
    platform::MessageResult DefaultWindowProc(unsigned message, platform::MessageWParam wParam,
                                              platform::MessageLParam lParam);

    IpcChannel* m_channel;
    std::unique_ptr<platform::MessageWindow> m_messageWindow;
};

// Owned by the main window: the hidden window "VYX IPC Window" and its listener.
class IpcChannel {
public:
    explicit IpcChannel(INotificationEventHandler* listener);
    ~IpcChannel();  // destroys the window
    IpcChannel(const IpcChannel&) = delete;
    IpcChannel& operator=(const IpcChannel&) = delete;

    IPCHelperWindow* GetWindow() const { return m_window; }
    INotificationEventHandler* GetListener() const { return m_listener; }

private:
    IPCHelperWindow* m_window = nullptr;
    INotificationEventHandler* m_listener = nullptr;  // not owned
};

// The manager's sender of records; owned by the main window.
class IpcMessageSender {
public:
    // Sends "1:<message>" to the window with exactly that title and waits until the
    // receiver has handled it (the user-interface thread keeps handling the records for
    // its own windows meanwhile). Sends nothing when the title is not in IpcWindowIds or
    // no such window exists.
    void SendIpcMessage(const wxString& message, const wxString& targetTitle) const;
};
