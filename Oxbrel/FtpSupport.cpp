#include "FtpSupport.h"

#include <limits>

#include <netdb.h>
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

std::unique_ptr<wxSocketClient> ReportFtpClient::BeginStore(const wxString& remotePath)
{
    if (!IsSafeFtpArgument(remotePath) || !SetBinary())
        return nullptr;
    if (SendCommand("PASV") != '2')
        return nullptr;
    unsigned short port = 0;
    if (!ParsePassiveReplyPort(GetLastResult(), port))
        return nullptr;

    wxIPV4address server;
    if (!GetPeer(server))
        return nullptr;
    wxIPV4address address;
    address.Hostname(server.IPAddress());
    address.Service(port);
    auto data = std::make_unique<wxSocketClient>(wxSOCKET_BLOCK | wxSOCKET_WAITALL);
    data->SetTimeout(m_uiDefaultTimeout);
    data->Notify(false);
    if (!data->Connect(address, true))
        return nullptr;
    if (SendCommand("STOR " + remotePath) != '1')
        return nullptr;
    return data;
}

bool ReportFtpClient::EndStore(std::unique_ptr<wxSocketClient> data, bool complete)
{
    if (!data)
        return false;
    data->Close();  // the end of the data is the end of the file
    data.reset();
    return GetResult() == '2' && complete;
}

}  // namespace oxbrel
