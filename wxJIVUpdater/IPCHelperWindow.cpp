#include "IPCHelperWindow.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/Text.h"

namespace {

int OwnWindowId()
{
    return 1;
}  // the id of "VYX IPC Window", the number in our records

// Bytes of a UTF-8 text cut to at most limit bytes without splitting a character.
std::string CutAtCharacter(const std::string& bytes, size_t limit)
{
    if (bytes.size() <= limit)
        return bytes;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;  // bytes[end] continues the character that starts before it
    return bytes.substr(0, end);
}

long LeadingNumber(const wxString& part)
{
    long value = 0;
    size_t digits = 0;
    for (wxUniChar c : part) {
        if (c < '0' || c > '9')
            break;
        const long digit = static_cast<long>(c.GetValue() - '0');
        value = value > (LONG_MAX - digit) / 10 ? LONG_MAX : value * 10 + digit;
        ++digits;
    }
    return digits ? value : -1;
}

}  // namespace

std::string BuildIpcRecord(int targetId, const wxString& text)
{
    std::string record(kIpcRecordSize, '\0');
    const uint32_t id = static_cast<uint32_t>(targetId);
    for (int i = 0; i < 4; ++i)
        record[i] = static_cast<char>((id >> (8 * i)) & 0xFF);
    const std::string bytes = CutAtCharacter(platform::ToAnsi(text), kIpcRecordTextSize - 1);
    record.replace(4, bytes.size(), bytes);
    return record;
}

IpcRecordFields ParseIpcRecord(const void* data, size_t size)
{
    IpcRecordFields fields;
    std::string bytes;
    if (data && size > 4) {
        const char* text = static_cast<const char*>(data) + 4;
        const size_t limit = std::min(size - 4, kIpcRecordTextSize);
        const void* zero = std::memchr(text, '\0', limit);
        bytes.assign(text, zero ? static_cast<const char*>(zero) - text : limit);
    }
    const wxString decoded = platform::IsValidUtf8(bytes) ? wxString::FromUTF8(bytes.data(), bytes.size()) : wxString();
    const int colon = decoded.Find(':');
    fields.number = LeadingNumber(colon == wxNOT_FOUND ? decoded : decoded.Left(colon));
    if (colon != wxNOT_FOUND)
        fields.text = decoded.Mid(colon + 1);
    return fields;
}

// ---- IPCHelperWindow ---------------------------------------------------------------------

IPCHelperWindow::IPCHelperWindow(IpcChannel* channel, const wxString& title)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog"),
      m_channel(channel)
{
    // The listener thread only queues; the records are handled here on this thread, when
    // the deferred call runs or while this thread waits in a send of its own.
    m_messageWindow = std::make_unique<platform::MessageWindow>(
        platform::ToAnsi(title),
        [this](const platform::WindowMessage& message) -> platform::MessageResult {
            platform::CopyData copy;
            copy.dataWord = message.dataWord;
            copy.size = static_cast<uint32_t>(message.data.size());
            copy.data = message.data.data();
            return MSWWindowProc(platform::kWmCopyData, reinterpret_cast<platform::MessageWParam>(this),
                                 reinterpret_cast<platform::MessageLParam>(&copy));
        },
        [this] { CallAfter([] { platform::DispatchWindowMessages(); }); });
}

IPCHelperWindow::~IPCHelperWindow()
{
    // Before the window goes: stops the listener thread, so no deferred call is queued any more.
    m_messageWindow.reset();
}

bool IPCHelperWindow::IsReceiving() const
{
    return m_messageWindow && m_messageWindow->IsOpen();
}

void IPCHelperWindow::DetachChannel()
{
    m_channel = nullptr;
    if (m_messageWindow)
        m_messageWindow->Close();
}

platform::MessageResult IPCHelperWindow::MSWWindowProc(unsigned message, platform::MessageWParam wParam,
                                                       platform::MessageLParam lParam)
{
    if (message == platform::kWmCopyData && lParam) {
        const auto* copy = reinterpret_cast<const platform::CopyData*>(lParam);
        const IpcRecordFields fields = ParseIpcRecord(copy->data, copy->size);
        if (m_channel && m_channel->GetListener())
            m_channel->GetListener()->HandleIpcNotification(fields.number, fields.text);
    }
    return DefaultWindowProc(message, wParam, lParam);
}

platform::MessageResult IPCHelperWindow::DefaultWindowProc(unsigned, platform::MessageWParam, platform::MessageLParam)
{
    return 0;  // nothing else is done with window messages here
}

// ---- IpcChannel ------------------------------------------------------------------------------

IpcChannel::IpcChannel(INotificationEventHandler* listener) : m_listener(listener)
{
    m_window = new IPCHelperWindow(this, kVyxIpcWindowTitle);
    m_window->Hide();
    // Who may send is decided by the socket's folder and peer check, so there is no
    // message filter to open for senders of another integrity level.
}

IpcChannel::~IpcChannel()
{
    if (!m_window)
        return;
    // Destroy deletes the window only later: until then no record may reach this channel.
    m_window->DetachChannel();
    m_window->Destroy();
    m_window = nullptr;
}

// ---- IpcMessageSender ----------------------------------------------------------------------

void IpcMessageSender::SendIpcMessage(const wxString& message, const wxString& targetTitle) const
{
    const auto target = IpcWindowIds.find(targetTitle);
    if (target == IpcWindowIds.end())
        return;
    const std::string record = BuildIpcRecord(target->second, wxString::Format("%d:", OwnWindowId()) + message);
    // No window with the title: nothing is sent. The answer is not used.
    platform::SendCopyData(platform::ToAnsi(targetTitle), 0, record.data(), record.size());
}
