#pragma once
// The local cloud connector "ZarnuAppsCloudConnector": where its HTTP API listens (the port
// file in the roaming application-data folder of the user who owns the desktop shell) and
// the API addresses. The queries themselves and the account operations are functions of
// QIVUtility (QIVUtility.h), implemented in this module because they run curl on the UI
// thread with the application's windows disabled. UI thread only.
#include <wx/string.h>

#include "QIVUtility.h"

// The name of the window that a long wait for the connector shows (with Cancel).
inline const char* const kConnectorWaitWindowName = "connectorWait";

class KOLPUtility {
public:
    // The API operation that an address is built for.
    enum class KOLPURLOption {
        Login = 0,       // "/api/v1/qivlogin"
        LoginUI = 1,     // "/api/v1/qivloginui?locale=<language>&origin=vyx"
        SignUpUI = 2,    // "/api/v1/qivsignupui?locale=<language>&origin=vyx"
        Logout = 3,      // "/api/v1/qivlogout"
        TokenCheck = 4,  // "/api/v1/qivtokencheck"
        Data = 5,        // "/api/v1/kolpdata"
    };

    KOLPUtility() = delete;

    // The connector's port as text: the cached port, or (when the cache is empty or reset
    // is true) the text of the port file when it is readable and holds a port number
    // (1-65535, a trailing line break kept as written); "7285" when no port was ever found.
    // A reset whose file has gone, or holds anything else, keeps the last known port.
    static wxString GetKOLPLocalServerPort(bool reset);
    // "http://localhost:" + port + the option's path and query.
    static wxString GetKOLPURL(KOLPURLOption option);
    // The roaming application-data folder of the user who owns the desktop shell; empty
    // when it cannot be found (the port file is then looked for relative to the working
    // folder, where it normally is not, and the default port applies).
    static wxString GetShellUserRoamingAppDataPath();
    // <roaming folder>/ZarnuAppsCloudConnector/webserverport
    static wxString GetKOLPPortFilePath();
    // True when the connector answers the Login query at all.
    static bool IsKOLPRunning();

    // The short (canonical) name of the application's current locale ("de_DE"), as the
    // connector and the cloud pages take it; empty when no locale is set.
    static wxString GetCurrentLocaleName();

    // The connector query command line for the address: curl's name, a blank and the
    // address in double quotes. Empty (logged) when the address could change the command.
    static wxString MakeKOLPQueryCommand(const wxString& url);

    // Tests only: the pause between two tries of ForceKOLPWindowToForeground (500 ms).
    static void SetForegroundRetryPauseForTesting(long milliseconds);
    // The limits of a plain query, of a sign-in or sign-up in the connector's window, and
    // of all tries of raising that window (standard: 10 s, 5 min, 10 s).
    static void SetConnectorLimitsForTesting(long queryMs, long signInMs, long raiseMs);
};
