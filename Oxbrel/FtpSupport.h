#pragma once
// Small pieces of the report upload that speak to the FTP server or read its settings.
#include <atomic>
#include <memory>
#include <mutex>
#include <wx/protocol/ftp.h>
#include <wx/string.h>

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

// The data connection of one store: a socket of our own, non-blocking, so every wait is a
// poll with a limit. A write that makes no progress for the time-out fails (a server that
// stops reading), and Abort, from any thread, ends a wait at once.
class DataConnection {
public:
    // Connects within the time-out; null when that fails or the connection was aborted.
    static std::unique_ptr<DataConnection> Open(const wxString& address, unsigned short port,
                                                unsigned long timeoutSeconds);
    ~DataConnection();
    DataConnection(const DataConnection&) = delete;
    DataConnection& operator=(const DataConnection&) = delete;

    // All of the bytes, or false (time-out, error, abort).
    bool Write(const char* data, size_t size);
    // Ends every wait on the connection now and every later one at once; safe from any thread.
    void Abort();

private:
    DataConnection(int fd, unsigned long timeoutSeconds) : m_fd(fd), m_timeoutMs(timeoutSeconds * 1000) {}
    bool WaitWritable();

    int m_fd;
    unsigned long m_timeoutMs;
    std::atomic<bool> m_aborted{false};
};

// The FTP client of the upload. The control connection is made on the GUI thread and then
// used by the upload thread. The GUI library watches a socket from the GUI event loop as soon
// as its reply reader peeks at it, and a socket in blocking mode then stalls the GUI thread
// in its check of the socket until the server next sends something. So the control
// connection stays non-blocking at the system level (it still waits for whole replies, each
// within the time-out), and each store opens its own data connection (DataConnection),
// which the GUI library never sees.
class ReportFtpClient : public wxFTP {
public:
    ReportFtpClient();

    // Binary mode, a passive data connection and STOR remotePath. Null when the server
    // refuses, the data connection cannot be made or the client was aborted. The data
    // connection goes to the address of the control connection, whatever address the PASV
    // reply names.
    std::unique_ptr<DataConnection> BeginStore(const wxString& remotePath);
    // Closes the data connection and reads the server's reply to the store: true when all
    // the data was written (complete) and the reply is positive (2xx).
    bool EndStore(std::unique_ptr<DataConnection> data, bool complete);

    // Ends the control connection and the data connection of a store under way, so that a
    // thread waiting on either returns at once; every later command fails. Any thread.
    void AbortEverything();
    bool IsAborted() const { return m_aborted; }

private:
    std::atomic<bool> m_aborted{false};
    std::mutex m_dataMutex;
    DataConnection* m_currentData = nullptr;  // guarded by m_dataMutex
};

}  // namespace oxbrel
