#pragma once
// Small pieces of the report upload that speak to the FTP server or read its settings.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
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

// The FTP client of the upload. The GUI thread connects and logs in with the GUI library's
// FTP client; then the upload thread has the control connection to itself, and every command
// of the upload goes through the methods below, which speak to the socket directly.
//
// The GUI library's sockets are not made for a second thread beside the GUI event loop:
// each read of a reply (even in their blocking mode, where a peek switches the socket back
// to event mode for the moment) adds and removes watches of the socket in the event loop,
// and the event loop removes them too, on the GUI thread, with nothing between the two. A
// watch that slips through fires on every turn of the loop, which then never gets to its
// idle time, where a closed window is deleted and the completion step runs: the program
// never ended. So the hand-over takes the socket out of the event loop, and nothing of the
// GUI library touches it again until the upload thread has ended (the closing QUIT).
//
// Every wait of the upload thread is a poll with the time-out, from the last progress, and
// each store opens its own data connection (DataConnection).
class ReportFtpClient : public wxFTP {
public:
    ReportFtpClient();

    // GUI thread: connects and logs in, then hands the control connection over to the
    // upload thread (see above). False when either fails.
    bool ConnectAndHandOver(const wxString& host, unsigned short port);

    // Upload thread, after the hand-over. Each is one command; true for a positive reply.
    bool ChangeDir(const wxString& dir);  // CWD
    bool MakeDir(const wxString& dir);    // MKD
    // The size of a remote file from SIZE (in binary mode), -1 when the server gives none.
    // (The GUI library's own size query can loop for ever on some replies.)
    long long RemoteFileSize(const wxString& remotePath);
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

    // The limits of one reply: a longer line or reply breaks the connection.
    static constexpr size_t kMaxReplyLineBytes = 4096;
    static constexpr size_t kMaxReplyBytes = 64 * 1024;

private:
    // The GUI library's commands would bring the socket back into the event loop.
    using wxFTP::ChDir;
    using wxFTP::GetLastResult;
    using wxFTP::MkDir;
    using wxFTP::SendCommand;
    using wxFTP::SetBinary;

    // Sends one command line and reads its reply; the reply's first digit ('1' to '5'), or
    // 0 when the command could not be sent or no valid reply came (the connection is then
    // broken: every later command fails at once, as no later reply can be matched).
    char Command(const wxString& command);
    // One whole reply (several lines "xyz-" ... "xyz " too) into m_reply.
    char ReadReply();
    bool ReadReplyLine(std::string& line);
    bool SendLine(const std::string& line);
    bool SetBinaryMode();
    char Broken();
    unsigned long TimeoutMs() const { return static_cast<unsigned long>(m_uiDefaultTimeout) * 1000; }

    int m_fd = -1;            // the control socket, once handed over
    wxString m_peerAddress;   // its peer, where the data connections go
    std::string m_received;   // bytes received and not yet taken as reply lines
    wxString m_reply;         // the last reply, lines joined by "\n"
    bool m_broken = false;
    bool m_binary = false;
    std::atomic<bool> m_aborted{false};
    std::mutex m_dataMutex;
    DataConnection* m_currentData = nullptr;  // guarded by m_dataMutex
};

}  // namespace oxbrel
