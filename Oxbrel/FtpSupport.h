#pragma once
// Small pieces of the report upload that speak to the FTP server or read its settings.
#include <memory>
#include <wx/protocol/ftp.h>
#include <wx/string.h>

class wxSocketClient;

namespace oxbrel {

// A text that can stand as the argument of a command on the control connection: one line,
// no carriage return, line feed or NUL that would end the command and start another.
bool IsSafeFtpArgument(const wxString& text);

// A name taken from outside (the dump's file name) made safe for the control connection:
// carriage returns, line feeds and NULs become "_".
wxString SafeRemoteName(const wxString& name);

// The time-out of the connection in seconds: the decimal number at the start of the text
// (after white space; "30s" gives 30). Without a number, or with 0, the default; very
// large values are capped at a day.
inline constexpr unsigned long kDefaultFtpTimeoutSeconds = 30;
unsigned long ParseTimeoutSeconds(const wxString& text);

// The server setting: a host name or address, optionally followed by ":" and a port (a
// test server listens on its own port). False for an empty host or a bad port.
inline constexpr unsigned short kFtpPort = 21;
bool ParseServerAddress(const wxString& server, wxString& host, unsigned short& port);

// Whether the system's name resolver knows the host (no connection is opened).
bool HostNameResolves(const wxString& host);

// The size of a remote file from the SIZE command (in binary mode), -1 when the server
// gives none. wxFTP's own size query can loop for ever on some replies.
long long RemoteFileSize(wxFTP& ftp, const wxString& remotePath);
// The size in a reply to SIZE ("213 <digits>"); -1 for any other reply.
long long ParseSizeReply(const wxString& reply);
// The data port of a reply to PASV ("227 ... (h1,h2,h3,h4,p1,p2)"); false when it names none.
bool ParsePassiveReplyPort(const wxString& reply, unsigned short& port);

// The FTP client of the upload. The control connection is made on the GUI thread and then
// used by the upload thread. The GUI library watches a socket from the GUI event loop as soon
// as its reply reader peeks at it, and a socket in blocking mode then stalls the GUI thread
// in its check of the socket until the server next sends something. So the control
// connection stays non-blocking at the system level (it still waits for whole replies), and
// each store opens its own data connection as a blocking socket that is never peeked at
// (wxFTP's own data connections would be watched like the control connection).
class ReportFtpClient : public wxFTP {
public:
    ReportFtpClient();

    // Binary mode, a passive data connection and STOR remotePath. Null when the server
    // refuses or the data connection cannot be made. The data connection goes to the
    // address of the control connection, whatever address the PASV reply names.
    std::unique_ptr<wxSocketClient> BeginStore(const wxString& remotePath);
    // Closes the data connection and reads the server's reply to the store: true when all
    // the data was written (complete) and the reply is positive (2xx).
    bool EndStore(std::unique_ptr<wxSocketClient> data, bool complete);
};

}  // namespace oxbrel
