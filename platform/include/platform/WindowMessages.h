#pragma once
// Copy-data messages between programs, found by window title.
//
// A program that owns a titled message window listens on one Unix-domain socket per
// title in a 0700 folder under the root; a sender connects to the title's socket,
// passes the data word and the bytes unchanged, and waits until the owner has handled
// them. Only peers of the same user are accepted, on both ends (SO_PEERCRED).
//
// Records are handled on the thread that created the window, one at a time: the
// window's listener thread queues each record and calls the window's wake function,
// which must arrange for DispatchWindowMessages() to run on that thread (a GUI program
// posts a deferred call to its event loop; a console program waits with
// WaitForWindowMessages). While a thread waits in SendCopyData it keeps handling the
// records for its own windows, so a program can send to itself, or to a peer that is
// sending to it at the same moment, without a deadlock.
//
// Nothing here needs a window system.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// The message number and the parameters of a window procedure, for code that keeps
// the shape of one.
constexpr unsigned kWmCopyData = 0x004A;
using MessageWParam = uintptr_t;
using MessageLParam = intptr_t;
using MessageResult = intptr_t;

// What a copy-data message's lParam points to while it is handled.
struct CopyData {
    uintptr_t dataWord = 0;
    uint32_t size = 0;
    const void* data = nullptr;
};

// One received copy-data message.
struct WindowMessage {
    std::string title;  // the receiving window's title
    uintptr_t dataWord = 0;
    std::string data;   // the bytes exactly as sent
    int senderPid = 0;  // from the socket's peer credentials
};

// The largest data a message may carry (larger sends fail without connecting).
constexpr size_t kMaxCopyDataSize = 4 * 1024 * 1024;

// Runs on the owning thread; its result goes back to the sender.
using WindowMessageHandler = std::function<MessageResult(const WindowMessage&)>;
// Runs on the window's listener thread each time a record has been queued.
using WindowMessageWake = std::function<void()>;

// A titled window that other programs can find and send copy-data messages to.
// The thread that creates it owns it: its records are handled there.
class MessageWindow {
public:
    // Registers the title. When a live window of this user already holds the title,
    // the new window stays closed (IsOpen false) and the title keeps its owner. A socket
    // left behind by an owner that died is removed and taken over.
    MessageWindow(const std::string& title, WindowMessageHandler handler, WindowMessageWake wake = WindowMessageWake());
    ~MessageWindow();  // Close()
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    bool IsOpen() const;
    const std::string& Title() const;
    // Stops listening and removes the title. Records still queued are not handled:
    // their senders return SendStatus::Failed. Safe from any thread, also from the
    // window's own handler.
    void Close();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Handles the records queued for the windows the calling thread created, in arrival
// order, answering each sender after its handler returned. Returns how many ran.
size_t DispatchWindowMessages();

// Blocks the calling thread until a record for one of its windows is queued or the time
// is up (timeoutMs < 0: no limit; a signal also ends the wait). True when one is queued.
bool WaitForWindowMessages(int timeoutMs);

// True when a window with exactly this title exists and answers.
bool WindowExists(const std::string& title);

enum class SendStatus {
    Handled,   // the receiver's handler ran; result holds what it returned
    NoWindow,  // no window of this user holds the title
    Failed,    // the receiver went away (or closed the window) before handling it
};

// Sends a copy-data message and waits, without a time limit, until the receiver has
// handled it. While waiting, the calling thread handles the records for its own windows.
SendStatus SendCopyData(const std::string& title, uintptr_t dataWord, const void* data, size_t size,
                        MessageResult* result = nullptr);

// The folder of the window sockets (created with mode 0700 when missing).
std::string WindowMessageFolder();

}  // namespace platform
