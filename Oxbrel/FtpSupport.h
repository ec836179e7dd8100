#pragma once
// Small pieces of the report upload that speak to the FTP server or read its settings.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <netinet/in.h>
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

// The FTP client of the upload, used by the upload thread alone from the connection to the
// last store: the GUI thread never waits on the network, so the window stays responsive
// and its Cancel works while a server does not answer. Its sockets are its own,
// non-blocking: every wait is a poll with the time-out, from the last progress, and
// AbortEverything, from any thread, ends each wait at once. (The GUI library's FTP client
// is not used: its sockets are watched by the GUI event loop, and those watches are not
// safe to change from a second thread; one left behind kept the loop spinning.)
// Each store opens its own data connection (DataConnection).
class ReportFtpClient {
public:
    ReportFtpClient(const wxString& user, const wxString& password, unsigned long timeoutSeconds);
    // Says QUIT (with a short bound) when still logged in, and closes the connection.
    ~ReportFtpClient();
    ReportFtpClient(const ReportFtpClient&) = delete;
    ReportFtpClient& operator=(const ReportFtpClient&) = delete;

    // Resolves the host (IPv4), connects, expects a positive greeting, sends USER and, when
    // the server asks for it, PASS. True once logged in; false when any step fails, takes
    // longer than the time-out or is aborted.
    bool ConnectAndLogIn(const wxString& host, unsigned short port);
    // Logged in, and the connection neither broken nor aborted.
    bool IsLoggedIn() const;

    // After the login. Each is one command; true for a positive reply.
    bool ChangeDir(const wxString& dir);  // CWD
    bool MakeDir(const wxString& dir);    // MKD
    // The size of a remote file from SIZE (in binary mode), -1 when the server gives none.
    long long RemoteFileSize(const wxString& remotePath);
    // Binary mode, a passive data connection and STOR remotePath. Null when the server
    // refuses, the data connection cannot be made or the client was aborted. The data
    // connection goes to the address of the control connection, whatever address the PASV
    // reply names.
    std::unique_ptr<DataConnection> BeginStore(const wxString& remotePath);
    // Closes the data connection and reads the server's reply to the store: true when all
    // the data was written (complete) and the reply is positive (2xx).
    bool EndStore(std::unique_ptr<DataConnection> data, bool complete);

    // Ends the control connection (or its making) and the data connection of a store under
    // way, so that a thread waiting on either returns at once; every later command fails.
    // Any thread.
    void AbortEverything();
    bool IsAborted() const { return m_aborted; }

    // The limits of one reply: a longer line or reply breaks the connection.
    static constexpr size_t kMaxReplyLineBytes = 4096;
    static constexpr size_t kMaxReplyBytes = 64 * 1024;
    // The longest wait for the reply to QUIT at the end.
    static constexpr unsigned long kQuitWaitMs = 1000;

private:
    // Opens the control connection to one address within the time-out.
    bool ConnectTo(const sockaddr_in& address);
    bool LogIn();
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
    // Sets (or, with -1, clears) the control socket; false when aborted meanwhile.
    bool SetControlSocket(int fd);

    const wxString m_user;
    const wxString m_password;
    unsigned long m_timeoutMs;

    int m_fd = -1;           // the control socket; changed under m_mutex
    wxString m_peerAddress;  // its peer, where the data connections go
    std::string m_received;  // bytes received and not yet taken as reply lines
    wxString m_reply;        // the last reply, lines joined by "\n"
    bool m_loggedIn = false;
    bool m_broken = false;
    bool m_binary = false;
    std::atomic<bool> m_aborted{false};
    std::mutex m_mutex;
    DataConnection* m_currentData = nullptr;  // guarded by m_mutex
};

}  // namespace oxbrel
