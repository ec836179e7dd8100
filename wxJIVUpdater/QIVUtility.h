#pragma once
// The cloud account (QIV) as the program sees it: the queries to the local cloud connector
// and the account operations built on them (sign-in, sign-up, sign-out, login status, token
// check, analytics), and the cloud account pages: which address the web view loads for a
// page type, the token request behind the signed-in account page, and the page commands
// that a page asks for by navigating to an address with target=vyx and cmd.
//
// A type without instances: every function is static and runs on the UI thread. The
// connector queries and account operations are implemented in KOLPService.cpp (they run
// curl synchronously with the application's windows disabled); the page functions in
// QIVUtility.cpp.
//
// Secrets (the connector's API key and secret, the access and refresh tokens, proxy
// credentials) live only in local variables and in the page address built from the tokens;
// they never reach a command line or a log.
#include <map>

#include <wx/string.h>

// The action that a cloud page asks for through the cmd query value.
enum class QIVPageCommand {
    SignIn = 0,   // "signin"
    SignUp = 1,   // "signup"
    SignOut = 2,  // "signout"
    Close = 3,    // "close"
    Refresh = 4,  // "refresh"
    None = 5,     // missing or any other text
};

// Settings that name the cloud service hosts (bare host names, optionally with ":port"),
// and an optional CA bundle that curl trusts for the cloud host instead of the system's.
constexpr const char* kQIVCloudHostSetting = "qivCloudHost";
constexpr const char* kQIVAccountHostSetting = "qivAccountHost";
constexpr const char* kQIVCloudTestHostSetting = "qivCloudTestHost";
constexpr const char* kQIVAccountTestHostSetting = "qivAccountTestHost";
constexpr const char* kQIVCACertificateSetting = "qivCACertificate";
// The marker file in the user data folder that selects the test hosts.
constexpr const char* kQIVQAServerMarkerName = "useQIVQAServer";

class QIVUtility {
public:
    // The page that the cloud account web view shows.
    enum class QIVWebPageType {
        Install = 0,  // start page of the install workflow
        Normal = 1,   // account page: profile when signed in, else the start page
        None = 2,     // no cloud page: the panel's local loading page
    };

    QIVUtility() = delete;

    // ---- Connector queries (KOLPService.cpp) -------------------------------------------

    // Runs the command line synchronously through the GUI library's process execution: the
    // application's windows are disabled and events keep being processed meanwhile.
    // Returns every line of standard output, each followed by "\n"; standard error is
    // dropped, the exit code not looked at. Empty when the command cannot start.
    // curlConfig, when not empty, reaches curl as a config file of its own (mode 0600,
    // deleted after the run) named with -K: the channel for headers and credentials that
    // must not appear on the command line.
    static wxString ExecuteCommand(const wxString& command, const wxString& curlConfig = wxString());
    // ExecuteCommand; on an empty answer the connector's port is read again and, when it
    // changed, the command runs once more on the new port.
    static wxString RunWebQueryCommand(const wxString& command, const wxString& curlConfig = wxString());
    // Runs curl on the address as a hidden child while the connector's window is raised,
    // with every window disabled and the busy cursor, processing events every 100 ms, for
    // as long as curl runs (no time limit: the user works in the connector's window).
    // Standard output and error together, decoded as UTF-8; empty when curl cannot start.
    static wxString RunWebQueryCommandUsingCreateProcess(const wxString& url);
    // Asks the connector for its window handles (up to 10 tries, 500 ms apart) and raises
    // the first one.
    static void ForceKOLPWindowToForeground();

    // ---- Account operations (KOLPService.cpp), true on success -------------------------

    static bool SignInQIV();
    static bool SignUpQIV();
    static bool SignInUpQIV(const wxString& url);
    static bool SignOutQIV();
    // True when a user is signed in to the connector; then apiKey and apiSecret hold the
    // user's cloud credentials. Otherwise both are left untouched.
    static bool CheckQIVLoginStatus(wxString& apiKey, wxString& apiSecret);
    static bool CheckQIVTokenValidity();
    // What one connector answer says, whatever its text: the credentials of a signed-in
    // status, a valid token, a "yes" member, the first window handle of "kolpwinids".
    static bool ReadLoginStatusAnswer(const wxString& answer, wxString& apiKey, wxString& apiSecret);
    static bool ReadTokenValidityAnswer(const wxString& answer);
    static bool ReadAnswerFlag(const wxString& answer, const char* member);
    static bool ReadWindowHandleAnswer(const wxString& answer, unsigned long long& handle);
    // CheckQIVLoginStatus and, only when it succeeds, CheckQIVTokenValidity.
    static bool IsUserSignedIn();

    // Analytics of the account operations (category "ZarnuAccount").
    static void ReportSignInStarted();
    static void ReportSignInFinished(bool success);
    static void ReportSignUpStarted();
    static void ReportSignUpFinished(bool success);
    static void ReportSignOutStarted();
    static void ReportSignOutFinished(bool success);

    // ---- Cloud account pages (QIVUtility.cpp) -------------------------------------------

    // "https://" + the cloud host (production, or the test host while the marker exists); cached.
    static const wxString& GetQIVBaseURL();
    // "https://" + the account host, chosen and cached the same way.
    static const wxString& GetAccountsBaseURL();
    // <user data folder>/useQIVQAServer; cached.
    static const wxString& GetQAServerMarkerPath();
    // The test host: 0 the cloud host (text before the marker's last ","), 1 the account
    // host (text after its first ","); the built-in test hosts when the marker is empty or
    // unreadable; cached.
    static wxString GetQAServerHost(int which);
    // GetQIVBaseURL() + "/navigatetoproductsvyx?target=vyx&cmd=close".
    static wxString GetPageCloseURL();
    // Appends curl's silent option to the command and puts the proxy of the cloud base
    // address (from the release-service library) into curlConfig, credentials included,
    // so that none of it shows on the command line. False (logged, nothing appended) when
    // a proxy text could change what curl does.
    static bool GetCurlProxyOptions(wxString& command, wxString& curlConfig);
    // The address of the page to show for the type; empty for QIVWebPageType::None.
    static wxString GetQIVURL(QIVWebPageType type);

    // The query of the address (or, when it has none, the query inside its fragment) as
    // key/value pairs; empty unless the query holds "&". No percent-decoding.
    static std::map<wxString, wxString> ParseUrlQuery(const wxString& url);
    // The page command of the cmd value (case ignored).
    static QIVPageCommand GetPageCommand(const wxString& url);
    // Install for workflow=install, Normal for workflow=normal (case ignored), else None.
    static QIVWebPageType GetWebPageType(const wxString& url);
    // True when the query's target is "vyx" (case ignored).
    static bool IsAppActionRequest(const wxString& url);

    // The address with the values of its at and rt pairs left out, for logs.
    static wxString RemoveTokensFromURL(const wxString& url);
};
