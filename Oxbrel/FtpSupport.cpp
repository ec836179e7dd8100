#include "FtpSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

#include "platform/Text.h"

namespace oxbrel {
namespace {

constexpr unsigned long kMaxTimeoutSeconds = 24 * 60 * 60;

bool IsLineBreak(wxUniChar c)
{
    return c == '\r' || c == '\n' || c == wxUniChar(0);
}

// Waits until the socket is ready for the events (or has failed), at most timeoutMs. Looked
// at in short slices, so an abort is noticed even where a shutdown would not wake the poll
// (a connection still being made). False at the time-out, an error or an abort.
bool WaitReady(int fd, short events, unsigned long timeoutMs, const std::atomic<bool>& aborted)
{
    constexpr int kSliceMs = 100;
    for (unsigned long waited = 0; waited < timeoutMs && !aborted;) {
        pollfd ready{fd, events, 0};
        const int slice = static_cast<int>(std::min<unsigned long>(kSliceMs, timeoutMs - waited));
        const int polled = ::poll(&ready, 1, slice);
        if (polled > 0)
            return !aborted;
        if (polled < 0 && errno != EINTR)
            return false;
        if (polled == 0)
            waited += static_cast<unsigned long>(slice);
    }
    return false;
}

// After a send or recv on a non-blocking socket that moved no byte: whether to try again.
// True when the call was interrupted or the socket became ready for the events within
// timeoutMs; false at the peer's end, an error, the time-out or an abort.
bool ReadyToRetry(int fd, ssize_t moved, short events, unsigned long timeoutMs, const std::atomic<bool>& aborted)
{
    if (moved < 0 && errno == EINTR)
        return true;
    if (moved == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        return false;
    return WaitReady(fd, events, timeoutMs, aborted);
}

// A reply line as text: UTF-8 where it is, otherwise one character per byte (some servers
// send other 8-bit text).
wxString ReplyText(const std::string& line)
{
    const wxString text = wxString::FromUTF8(line.data(), line.size());
    return text.empty() && !line.empty() ? wxString::From8BitData(line.data(), line.size()) : text;
}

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
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(platform::ToAnsi(host).c_str(), nullptr, &hints, &result);
    if (result)
        ::freeaddrinfo(result);
    return rc == 0;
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

ReportFtpClient::ReportFtpClient(const wxString& user, const wxString& password, unsigned long timeoutSeconds)
    : m_user(user), m_password(password), m_timeoutMs(timeoutSeconds * 1000)
{
}

ReportFtpClient::~ReportFtpClient()
{
    if (IsLoggedIn()) {
        // The end of the program waits for no slow server: a short bound of its own.
        m_timeoutMs = std::min(m_timeoutMs, kQuitWaitMs);
        Command("QUIT");
    }
    const int fd = m_fd;
    SetControlSocket(-1);
    if (fd >= 0)
        ::close(fd);
}

bool ReportFtpClient::SetControlSocket(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fd = fd;
    return !m_aborted;
}

bool ReportFtpClient::ConnectAndLogIn(const wxString& host, unsigned short port)
{
    if (m_fd >= 0 || m_aborted || m_user.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(platform::ToAnsi(host).c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    bool connected = false;
    for (const addrinfo* at = found; at && !connected && !m_aborted; at = at->ai_next) {
        if (at->ai_family != AF_INET || at->ai_addrlen < sizeof(sockaddr_in))
            continue;
        sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(at->ai_addr);
        address.sin_port = htons(port);
        connected = ConnectTo(address);
    }
    ::freeaddrinfo(found);
    m_loggedIn = connected && LogIn();
    if (connected && !m_loggedIn)
        Broken();  // no command goes to a server that did not let us in
    return m_loggedIn;
}

bool ReportFtpClient::ConnectTo(const sockaddr_in& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // Registered before the wait, so that an abort shuts it down.
    bool open = SetControlSocket(fd);
    if (open && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        open = errno == EINPROGRESS && WaitReady(fd, POLLOUT, m_timeoutMs, m_aborted) &&
               ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (!open) {
        SetControlSocket(-1);
        ::close(fd);
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    m_peerAddress = text;
    return true;
}

bool ReportFtpClient::LogIn()
{
    char greeting = ReadReply();
    if (greeting == '1')  // "120 ready in a moment": the greeting follows
        greeting = ReadReply();
    if (greeting != '2')
        return false;
    const char user = Command("USER " + m_user);
    if (user == '2')  // let in without a password
        return true;
    return user == '3' && Command("PASS " + m_password) == '2';
}

bool ReportFtpClient::IsLoggedIn() const
{
    return m_loggedIn && m_fd >= 0 && !m_broken && !m_aborted;
}

char ReportFtpClient::Broken()
{
    m_broken = true;
    return 0;
}

bool ReportFtpClient::SendLine(const std::string& line)
{
    const std::string bytes = line + "\r\n";
    for (size_t sent = 0; sent < bytes.size();) {
        if (m_aborted)
            return false;
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (!ReadyToRetry(m_fd, n, POLLOUT, m_timeoutMs, m_aborted))
            return false;
    }
    return true;
}

bool ReportFtpClient::ReadReplyLine(std::string& line)
{
    for (;;) {
        const size_t end = m_received.find('\n');
        if (end != std::string::npos) {
            if (end > kMaxReplyLineBytes)
                return false;
            line.assign(m_received, 0, end);
            m_received.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        if (m_received.size() > kMaxReplyLineBytes || m_aborted)
            return false;
        char buffer[4096];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            m_received.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (!ReadyToRetry(m_fd, got, POLLIN, m_timeoutMs, m_aborted))
            return false;
    }
}

char ReportFtpClient::ReadReply()
{
    m_reply.clear();
    if (m_fd < 0 || m_broken || m_aborted)
        return 0;
    wxString code;
    size_t bytes = 0;
    for (;;) {
        std::string raw;
        if (!ReadReplyLine(raw))
            return Broken();
        bytes += raw.size() + 2;
        if (bytes > kMaxReplyBytes)
            return Broken();
        const wxString line = ReplyText(raw);
        if (!m_reply.empty())
            m_reply += '\n';
        m_reply += line;
        const bool coded = line.length() >= 3 && wxIsdigit(line[0]) && wxIsdigit(line[1]) && wxIsdigit(line[2]);
        const wxUniChar marker = line.length() > 3 ? line[3] : wxUniChar(' ');
        if (code.empty()) {
            // The first line: "xyz text" alone, or "xyz-text" opening several up to "xyz text".
            if (!coded || line[0] < '1' || line[0] > '5' || (marker != ' ' && marker != '-'))
                return Broken();
            code = line.Left(3);
            if (marker == ' ')
                return static_cast<char>(code[0].GetValue());
        } else if (coded && line.StartsWith(code) && marker == ' ') {
            return static_cast<char>(code[0].GetValue());
        }
    }
}

char ReportFtpClient::Command(const wxString& command)
{
    if (m_fd < 0 || m_broken || m_aborted || !IsSafeFtpArgument(command))
        return 0;
    const wxScopedCharBuffer bytes = command.utf8_str();
    if (!SendLine(std::string(bytes.data(), bytes.length())))
        return Broken();
    return ReadReply();
}

bool ReportFtpClient::SetBinaryMode()
{
    if (!m_binary)
        m_binary = Command("TYPE I") == '2';
    return m_binary;
}

bool ReportFtpClient::ChangeDir(const wxString& dir)
{
    return Command("CWD " + dir) == '2';
}

bool ReportFtpClient::MakeDir(const wxString& dir)
{
    return Command("MKD " + dir) == '2';
}

long long ReportFtpClient::RemoteFileSize(const wxString& remotePath)
{
    if (!IsSafeFtpArgument(remotePath) || !SetBinaryMode() || Command("SIZE " + remotePath) != '2')
        return -1;
    return ParseSizeReply(m_reply);
}

std::unique_ptr<DataConnection> DataConnection::Open(const wxString& address, unsigned short port,
                                                     unsigned long timeoutSeconds)
{
    sockaddr_in peer{};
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
    return WaitReady(m_fd, POLLOUT, m_timeoutMs, m_aborted);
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
        // The time-out counts from the last progress: a server that stops reading fails the
        // store, a slow one that keeps reading does not.
        if (!ReadyToRetry(m_fd, sent, POLLOUT, m_timeoutMs, m_aborted))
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
    if (m_aborted || !IsSafeFtpArgument(remotePath) || !SetBinaryMode())
        return nullptr;
    if (Command("PASV") != '2')
        return nullptr;
    unsigned short port = 0;
    if (!ParsePassiveReplyPort(m_reply, port))
        return nullptr;

    std::unique_ptr<DataConnection> data = DataConnection::Open(m_peerAddress, port, m_timeoutMs / 1000);
    if (!data)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_aborted)
            return nullptr;
        m_currentData = data.get();
    }
    if (Command("STOR " + remotePath) != '1') {
        std::lock_guard<std::mutex> lock(m_mutex);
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
        std::lock_guard<std::mutex> lock(m_mutex);
        m_currentData = nullptr;
    }
    data.reset();  // closing the data connection ends the file
    return !m_aborted && ReadReply() == '2' && complete;
}

void ReportFtpClient::AbortEverything()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aborted = true;
    if (m_currentData)
        m_currentData->Abort();
    // The descriptor stays open (its owner closes it); a shut-down socket wakes its waiter
    // and fails every later read and write at once. A connection still being made is
    // noticed by the waiter's next look at the abort.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

}  // namespace oxbrel
