#include "FtpSupport.h"

#include <arpa/inet.h>
#include <limits>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

#include <wx/log.h>
#include <wx/sckaddr.h>
#include <wx/socket.h>

#include "platform/Text.h"

namespace oxbrel {
namespace {

constexpr unsigned long kMaxTimeoutSeconds = 24 * 60 * 60;

bool IsLineBreak(wxUniChar c) { return c == '\r' || c == '\n' || c == wxUniChar(0); }

}  // namespace

bool IsSafeFtpArgument(const wxString& text)
{
    for (wxUniChar c : text)
        if (IsLineBreak(c))
            return false;
    return true;
}

wxString SafeRemoteName(const wxString& name)
{
    wxString safe;
    safe.reserve(name.length());
    for (wxUniChar c : name)
        safe += IsLineBreak(c) ? wxUniChar('_') : c;
    return safe;
}

unsigned long ParseTimeoutSeconds(const wxString& text)
{
    size_t i = 0;
    while (i < text.length() && wxIsspace(text[i]))
        ++i;
    unsigned long seconds = 0;
    bool anyDigit = false;
    for (; i < text.length() && text[i] >= '0' && text[i] <= '9'; ++i) {
        anyDigit = true;
        seconds = seconds * 10 + static_cast<unsigned long>(text[i].GetValue() - '0');
        if (seconds > kMaxTimeoutSeconds)
            seconds = kMaxTimeoutSeconds;
    }
    if (!anyDigit || seconds == 0)
        return kDefaultFtpTimeoutSeconds;
    return seconds;
}

bool ParseServerAddress(const wxString& server, wxString& host, unsigned short& port)
{
    host = server;
    port = kFtpPort;
    const int colon = server.Find(':', true);
    if (colon != wxNOT_FOUND) {
        host = server.Left(static_cast<size_t>(colon));
        const wxString digits = server.Mid(static_cast<size_t>(colon) + 1);
        unsigned long value = 0;
        if (digits.empty() || !digits.IsNumber() || !digits.ToULong(&value) || value == 0 || value > 65535)
            return false;
        port = static_cast<unsigned short>(value);
    }
    host.Trim(true).Trim(false);
    return !host.empty() && IsSafeFtpArgument(host);
}

bool HostNameResolves(const wxString& host)
{
    if (host.empty())
        return false;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(platform::ToAnsi(host).c_str(), nullptr, &hints, &result);
    if (result)
        ::freeaddrinfo(result);
    return rc == 0;
}

long long RemoteFileSize(wxFTP& ftp, const wxString& remotePath)
{
    if (!IsSafeFtpArgument(remotePath))
        return -1;
    wxLogNull noLog;
    if (!ftp.SetBinary())
        return -1;
    if (ftp.SendCommand("SIZE " + remotePath) != '2')
        return -1;
    return ParseSizeReply(ftp.GetLastResult());
}

long long ParseSizeReply(const wxString& reply)
{
    // "213 <size>"
    if (!reply.StartsWith("213 "))
        return -1;
    wxString digits = reply.Mid(4);
    digits.Trim(true).Trim(false);
    unsigned long long size = 0;
    if (digits.empty() || !digits.IsNumber() || !digits.ToULongLong(&size) ||
        size > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        return -1;
    return static_cast<long long>(size);
}

bool ParsePassiveReplyPort(const wxString& reply, unsigned short& port)
{
    // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)."
    const int open = reply.Find('(');
    const int close = reply.Find(')');
    if (open == wxNOT_FOUND || close == wxNOT_FOUND || close < open)
        return false;
    unsigned long parts[6] = {};
    const wxArrayString fields = wxSplit(reply.Mid(open + 1, close - open - 1), ',');
    if (fields.size() != 6)
        return false;
    for (size_t i = 0; i < 6; ++i) {
        wxString field = fields[i];
        field.Trim(true).Trim(false);
        if (!field.ToULong(&parts[i]) || parts[i] > 255)
            return false;
    }
    port = static_cast<unsigned short>(parts[4] << 8 | parts[5]);
    return true;
}

ReportFtpClient::ReportFtpClient() { SetFlags(wxSOCKET_WAITALL); }

std::unique_ptr<DataConnection> DataConnection::Open(const wxString& address, unsigned short port,
                                                     unsigned long timeoutSeconds)
{
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.utf8_str(), &peer.sin_addr) != 1)
        return nullptr;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<DataConnection> data(new DataConnection(fd, timeoutSeconds));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return data;
    if (errno != EINPROGRESS || !data->WaitWritable())
        return nullptr;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return nullptr;
    return data;
}

DataConnection::~DataConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool DataConnection::WaitWritable()
{
    // Looked at in short slices, so an abort is noticed even where a shutdown would not
    // wake the poll (a connection still being made).
    constexpr int kSliceMs = 100;
    for (unsigned long waited = 0; waited < m_timeoutMs && !m_aborted; ) {
        pollfd ready {m_fd, POLLOUT, 0};
        const int slice = static_cast<int>(std::min<unsigned long>(kSliceMs, m_timeoutMs - waited));
        const int polled = ::poll(&ready, 1, slice);
        if (polled > 0)
            return !m_aborted;
        if (polled < 0 && errno != EINTR)
            return false;
        if (polled == 0)
            waited += static_cast<unsigned long>(slice);
    }
    return false;
}

bool DataConnection::Write(const char* data, size_t size)
{
    while (size > 0) {
        if (m_aborted)
            return false;
        const ssize_t sent = ::send(m_fd, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
        // The time-out counts from the last progress: a server that stops reading fails the
        // store, a slow one that keeps reading does not.
        if (!WaitWritable())
            return false;
    }
    return true;
}

void DataConnection::Abort()
{
    m_aborted = true;
    ::shutdown(m_fd, SHUT_RDWR);
}

std::unique_ptr<DataConnection> ReportFtpClient::BeginStore(const wxString& remotePath)
{
    if (m_aborted || !IsSafeFtpArgument(remotePath) || !SetBinary())
        return nullptr;
    if (SendCommand("PASV") != '2')
        return nullptr;
    unsigned short port = 0;
    if (!ParsePassiveReplyPort(GetLastResult(), port))
        return nullptr;

    wxIPV4address server;
    if (!GetPeer(server))
        return nullptr;
    std::unique_ptr<DataConnection> data = DataConnection::Open(server.IPAddress(), port, m_uiDefaultTimeout);
    if (!data)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        if (m_aborted)
            return nullptr;
        m_currentData = data.get();
    }
    if (SendCommand("STOR " + remotePath) != '1') {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_currentData = nullptr;
        return nullptr;
    }
    return data;
}

bool ReportFtpClient::EndStore(std::unique_ptr<DataConnection> data, bool complete)
{
    if (!data)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_currentData = nullptr;
    }
    data.reset();  // closing the data connection ends the file
    return !m_aborted && GetResult() == '2' && complete;
}

void ReportFtpClient::AbortEverything()
{
    m_aborted = true;
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        if (m_currentData)
            m_currentData->Abort();
    }
    // The descriptor stays open (the owner closes it); a shut-down socket wakes its waiter
    // and fails every later read and write at once.
    const int fd = static_cast<int>(GetSocket());
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

}  // namespace oxbrel
