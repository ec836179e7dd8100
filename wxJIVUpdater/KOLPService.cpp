#include "KOLPService.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/evtloop.h>
#include <wx/convauto.h>
#include <wx/intl.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "AnalyticsConsent.h"
#include "CurlCommands.h"
#include "CurlConfigFile.h"
#include "JsonUtil.h"
#include "Logger.h"
#include "ProcessRunner.h"
#include "UIConstants.h"
#include "platform/Facts.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Process.h"
#include "platform/Root.h"
#include "platform/Text.h"

namespace {

const wxString kDefaultKOLPPort = wxS("7285");
// The longest connector answer read: its answers are small JSON objects.
constexpr size_t kMaxConnectorAnswerBytes = 1024 * 1024;
const wxString kKOLPFolderName = wxS("ZarnuAppsCloudConnector");
const wxString kKOLPPortFileName = wxS("webserverport");
const wxString kKOLPHostPrefix = wxS("://localhost:");
constexpr int kForegroundTries = 10;
constexpr long kProcessPollMs = 100;

wxString& PortCache()
{
    static wxString port;
    return port;
}

long& ForegroundRetryPause()
{
    static long milliseconds = 500;
    return milliseconds;
}

// How long the program waits for the connector: a plain query (the connector sits on this
// machine and answers at once), the sign-in or sign-up that the user does in the connector's
// own window, and all tries of raising that window together.
struct ConnectorLimits {
    long queryMs = 10000;
    long signInMs = 300000;
    long raiseMs = 10000;
};

ConnectorLimits& Limits()
{
    static ConnectorLimits limits;
    return limits;
}

// The user ended the current account operation with the wait window's Cancel.
bool& CancelledByUser()
{
    static bool cancelled = false;
    return cancelled;
}

// After this long a wait shows its window (a quick answer shows nothing).
constexpr long kWaitWindowAfterMs = 1000;

// The small window shown while the program waits for the connector: what it waits for, and
// Cancel. It is made after the other windows were disabled, so it alone takes input.
class ConnectorWaitWindow : public wxDialog {
public:
    explicit ConnectorWaitWindow(bool& cancelled)
        : wxDialog(nullptr, wxID_ANY, _("Zarnu Software Manager"), wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxCLOSE_BOX, kConnectorWaitWindowName)
    {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, _("Waiting for the Zarnu cloud connector...")), 0, wxALL, 12);
        auto* cancel = new wxButton(this, wxID_CANCEL, _("Cancel"));
        sizer->Add(cancel, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
        SetSizerAndFit(sizer);
        cancel->Bind(wxEVT_BUTTON, [&cancelled](wxCommandEvent&) { cancelled = true; });
        Bind(wxEVT_CLOSE_WINDOW, [&cancelled](wxCloseEvent&) { cancelled = true; });
        SetEscapeId(wxID_CANCEL);
        CentreOnScreen();
    }
};

enum class ConnectorWaitEnd { Ended, TimedOut, Cancelled, TooLong };

// Waits for a query's curl with the application's windows disabled while events keep
// flowing; the answer is collected meanwhile, never more than kMaxConnectorAnswerBytes of it:
// an answer past the bound (one that never ends) is no answer, and its transfer is ended at
// once, as is a curl still running at the limit or when the user presses Cancel. `bytes`
// holds the whole answer after an end of Ended, else nothing. `what` names the query in the log.
ConnectorWaitEnd WaitForConnector(platform::ChildProcess& child, std::string& bytes, long limitMs, const wxString& what)
{
    const bool gui = wxTheApp && wxTheApp->IsGUI();
    const auto start = std::chrono::steady_clock::now();
    bool cancelled = false;
    ConnectorWaitEnd end = ConnectorWaitEnd::Ended;
    {
        std::unique_ptr<wxWindowDisabler> disabler;
        std::unique_ptr<wxBusyCursor> busy;
        if (gui) {
            disabler = std::make_unique<wxWindowDisabler>();
            busy = std::make_unique<wxBusyCursor>();
        }
        std::unique_ptr<ConnectorWaitWindow, void (*)(ConnectorWaitWindow*)> window(
            nullptr, +[](ConnectorWaitWindow* w) { w->Destroy(); });
        for (;;) {
            if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
                loop->YieldFor(wxEVT_CATEGORY_ALL);
            const platform::WaitResult state = platform::WaitForProcess(child.pid, kProcessPollMs, nullptr,
                                                                        child.output, &bytes, kMaxConnectorAnswerBytes);
            if (state == platform::WaitResult::OutputTooLong) {
                end = ConnectorWaitEnd::TooLong;
                break;
            }
            if (state != platform::WaitResult::TimedOut)
                break;
            const long waited = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                    .count());
            if (cancelled) {
                end = ConnectorWaitEnd::Cancelled;
                break;
            }
            if (waited >= limitMs) {
                end = ConnectorWaitEnd::TimedOut;
                break;
            }
            if (gui && !window && waited >= kWaitWindowAfterMs) {
                window.reset(new ConnectorWaitWindow(cancelled));
                window->Show();
            }
        }
    }
    if (end == ConnectorWaitEnd::Ended) {
        // curl has ended: the rest of the answer is what the pipe still holds, within the bound.
        char buffer[4096];
        for (size_t got = 1; got > 0 && bytes.size() <= kMaxConnectorAnswerBytes;) {
            got = platform::ReadOutput(child.output, buffer, sizeof buffer);
            bytes.append(buffer, got);
        }
        if (bytes.size() > kMaxConnectorAnswerBytes)
            end = ConnectorWaitEnd::TooLong;
    } else {
        platform::SignalProcess(child.pid, SIGKILL);
        platform::WaitForProcess(child.pid, 5000, nullptr, child.output);  // what still comes is dropped
    }
    if (end != ConnectorWaitEnd::Ended)
        bytes.clear();  // an answer cut short is no answer
    if (end == ConnectorWaitEnd::Cancelled) {
        CancelledByUser() = true;
        VYX_LOG(Info) << "The wait for the cloud connector was cancelled by the user";
    } else if (end == ConnectorWaitEnd::TimedOut) {
        VYX_LOG(Error) << "The cloud connector did not answer within " << limitMs << " ms; the query was ended ("
                       << what << ")";
    } else if (end == ConnectorWaitEnd::TooLong) {
        VYX_LOG(Error) << "The answer to " << what << " is longer than "
                       << static_cast<unsigned long>(kMaxConnectorAnswerBytes)
                       << " bytes: the query was ended and its answer dropped";
    }
    return end;
}

wxString OptionPath(KOLPUtility::KOLPURLOption option)
{
    switch (option) {
    case KOLPUtility::KOLPURLOption::Login: return wxS("/api/v1/qivlogin");
    case KOLPUtility::KOLPURLOption::LoginUI:
        return wxS("/api/v1/qivloginui?locale=") + KOLPUtility::GetCurrentLocaleName() + wxS("&origin=vyx");
    case KOLPUtility::KOLPURLOption::SignUpUI:
        return wxS("/api/v1/qivsignupui?locale=") + KOLPUtility::GetCurrentLocaleName() + wxS("&origin=vyx");
    case KOLPUtility::KOLPURLOption::Logout: return wxS("/api/v1/qivlogout");
    case KOLPUtility::KOLPURLOption::TokenCheck: return wxS("/api/v1/qivtokencheck");
    case KOLPUtility::KOLPURLOption::Data: return wxS("/api/v1/kolpdata");
    }
    return wxString();
}

// A text file of the connector: a byte-order mark decides the encoding, else UTF-8, else
// the library's fallback encoding. False when it is missing or unreadable.
bool ReadConnectorTextFile(const wxString& path, wxString& text)
{
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes))
        return false;
    text = bytes.empty() ? wxString() : wxString(bytes.data(), wxConvAuto(), bytes.size());
    return true;
}

// A port as the connector writes it: decimal digits for 1-65535, optionally followed by
// one line break.
bool IsPortText(const wxString& text)
{
    wxString digits = text;
    if (digits.EndsWith(wxS("\r\n")))
        digits.RemoveLast(2);
    else if (digits.EndsWith(wxS("\n")))
        digits.RemoveLast();
    if (digits.empty() || digits.length() > 5)
        return false;
    long value = 0;
    for (wxUniChar c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<long>(c.GetValue() - '0');
    }
    return value >= 1 && value <= 65535;
}

// The answer as a JSON object. A connector answer that carries credentials (the login
// status) is parsed without the parser's own log line, which would show the whole text.
bool ParseAnswer(const wxString& answer, Json::Value& root, bool carriesSecrets)
{
    if (!carriesSecrets)
        return JsonUtil::ParseJsonText(answer, root) == JsonUtil::Success && root.isObject();
    const std::string text = platform::ToAnsi(answer);
    if (JsonUtil::ParseJsonQuietly(text, root) != JsonUtil::Success) {
        VYX_LOG(Error) << "Can not parse JSON contents: (" << static_cast<unsigned long>(text.size())
                       << " characters, not shown: they may hold credentials)";
        return false;
    }
    return root.isObject();
}

// The member as text when it is a JSON string.
bool StringMember(const Json::Value& root, const char* name, wxString& value)
{
    if (!root.isObject() || !root.isMember(name) || !root[name].isString())
        return false;
    value = wxString::FromUTF8(root[name].asString());
    return true;
}

bool StringMemberIs(const Json::Value& root, const char* name, const wxString& expected)
{
    wxString value;
    return StringMember(root, name, value) && value.CmpNoCase(expected) == 0;
}

bool AnswerMemberIs(const wxString& answer, const char* name, const wxString& expected)
{
    Json::Value root;
    return ParseAnswer(answer, root, false) && StringMemberIs(root, name, expected);
}

// A window handle as the connector writes it: hexadecimal digits, optionally after "0x".
bool ParseWindowHandle(const wxString& text, unsigned long long& handle)
{
    wxString digits = text;
    if (digits.StartsWith("0x") || digits.StartsWith("0X"))
        digits = digits.Mid(2);
    if (digits.empty() || digits.length() > 16)
        return false;
    unsigned long long value = 0;
    for (wxUniChar c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<int>(c.GetValue() - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<int>(c.GetValue() - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<int>(c.GetValue() - 'A' + 10);
        else
            return false;
        value = value * 16 + static_cast<unsigned long long>(digit);
    }
    handle = value;
    return true;
}

// The connector's window belongs to another program: bringing it in front is a request
// to the window system, which the platform journal records here.
void RaiseForeignWindow(unsigned long long handle)
{
    platform::Journal("foreground_window", std::string(wxString::Format("0x%llX", handle).utf8_str()));
}

// Standard output as the caller gets it: every line followed by "\n".
wxString OutputLines(const std::string& bytes)
{
    const wxString text = platform::DecodeOutput(bytes);
    wxString result;
    wxString line;
    for (wxUniChar c : text) {
        if (c == '\n') {
            if (line.EndsWith("\r"))
                line.RemoveLast();
            result += line + "\n";
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        if (line.EndsWith("\r"))
            line.RemoveLast();
        result += line + "\n";
    }
    return result;
}

}  // namespace

// ---- KOLPUtility ---------------------------------------------------------------------------

wxString KOLPUtility::GetCurrentLocaleName()
{
    const wxLocale* locale = wxGetLocale();
    return locale ? locale->GetCanonicalName() : wxString();
}

wxString KOLPUtility::GetShellUserRoamingAppDataPath()
{
    // The desktop shell's owner is the interactive user, who may differ from ours when we
    // run elevated under another account (fact "shell_user_name"; an empty name: no shell).
    const std::string ownUser = platform::UserName();
    const Json::Value shellUser = platform::Fact("shell_user_name");
    const std::string user = shellUser.isString() ? shellUser.asString() : ownUser;
    if (user.empty())
        return wxString();
    if (user == ownUser) {
        wxString folder;
        return platform::GetKnownFolder(platform::KnownFolder::RoamingAppData, folder) ? folder : wxString();
    }
    if (user.find('/') != std::string::npos || user == "." || user == "..")
        return wxString();
    // The same place in the other user's profile, which must exist already.
    wxString ownProfile;
    if (!platform::GetKnownFolder(platform::KnownFolder::UserProfile, ownProfile))
        return wxString();
    const wxString profiles = ownProfile.BeforeLast('/');
    const wxString folder = profiles + "/" + wxString::FromUTF8(user) + "/AppData/Roaming";
    return wxDirExists(folder) ? folder : wxString();
}

wxString KOLPUtility::GetKOLPPortFilePath()
{
    const wxString roaming = GetShellUserRoamingAppDataPath();
    const wxString relative = kKOLPFolderName + "/" + kKOLPPortFileName;
    return roaming.empty() ? relative : roaming + "/" + relative;
}

wxString KOLPUtility::GetKOLPLocalServerPort(bool reset)
{
    wxString& cache = PortCache();
    if (cache.empty() || reset) {
        wxString port;
        if (ReadConnectorTextFile(GetKOLPPortFilePath(), port) && !port.empty()) {
            if (IsPortText(port)) {
                cache = port;  // as written: a line break stays part of it
                VYX_LOG(Debug) << "KOLPLocalServerPort: " << cache;
            } else {
                // The text goes into the connector's address: anything but a port could
                // name another host ("1@example.com") or another path.
                VYX_LOG(Error) << "KOLP port file holds no port number (1-65535); the port stays "
                               << (cache.empty() ? kDefaultKOLPPort : cache);
            }
        }
    }
    if (cache.empty())
        cache = kDefaultKOLPPort;
    return cache;
}

wxString KOLPUtility::GetKOLPURL(KOLPURLOption option)
{
    const wxString url = wxS("http") + kKOLPHostPrefix + GetKOLPLocalServerPort(false) + OptionPath(option);
    VYX_LOG(Debug) << "GetKOLPURL for option: " << static_cast<int>(option) << " is: " << url;
    return url;
}

wxString KOLPUtility::MakeKOLPQueryCommand(const wxString& url)
{
    wxString command = GetCurlPath() + " ";
    return AppendCurlUrl(command, url) ? command : wxString();
}

bool KOLPUtility::IsKOLPRunning()
{
    return !QIVUtility::RunWebQueryCommand(MakeKOLPQueryCommand(GetKOLPURL(KOLPURLOption::Login))).empty();
}

void KOLPUtility::SetForegroundRetryPauseForTesting(long milliseconds)
{
    ForegroundRetryPause() = milliseconds;
}

void KOLPUtility::SetConnectorLimitsForTesting(long queryMs, long signInMs, long raiseMs)
{
    Limits() = ConnectorLimits{queryMs, signInMs, raiseMs};
}

// ---- QIVUtility: queries -------------------------------------------------------------------

wxString QIVUtility::ExecuteCommand(const wxString& command, const wxString& curlConfig)
{
    std::vector<wxString> arguments = platform::SplitCommandLine(command);
    if (arguments.empty() || arguments[0].empty())
        return wxString();
    const wxString program = platform::FindProgram(arguments[0]);
    if (program.empty()) {
        VYX_LOG(Error) << "ExecuteCommand: program not found: " << arguments[0];
        return wxString();
    }
    arguments[0] = program;

    CurlConfigFile config(curlConfig);
    if (!curlConfig.empty()) {
        if (!config.IsOk())
            return wxString();
        arguments.insert(arguments.begin() + 1, {wxS("-K"), config.Path()});
    }

    // A synchronous run: the application's windows are disabled and events keep flowing
    // until the child ends, at most the query limit. The wait is the platform's own (a
    // process descriptor), not the GUI library's SIGCHLD handler, which the web view's
    // process library replaces once it has started its own children: a wait on that handler
    // would never end.
    platform::ChildProcess child;
    int error = 0;
    if (!platform::StartProcessArgs(arguments, child, wxString(), &error, platform::ChildStreams::OutputOnly)) {
        VYX_LOG(Error) << "ExecuteCommand: could not run " << arguments[0] << " (error " << error << ")";
        return wxString();
    }
    std::string output;
    WaitForConnector(child, output, Limits().queryMs, arguments.back());
    platform::CloseOutput(child.output);
    return OutputLines(output);
}

wxString QIVUtility::RunWebQueryCommand(const wxString& command, const wxString& curlConfig)
{
    wxString out = ExecuteCommand(command, curlConfig);
    if (!out.empty())
        return out;
    VYX_LOG(Error) << "KOLP is not running or KOLP port is changed, reset KOLP port";
    const wxString oldPort = KOLPUtility::GetKOLPLocalServerPort(false);
    const wxString newPort = KOLPUtility::GetKOLPLocalServerPort(true);
    if (oldPort == newPort)
        return out;
    VYX_LOG(Debug) << "KOLP port is reset, try the KOLP URL once again";
    // Only the connector's address is moved to the new port: the port text may also occur
    // elsewhere in the command (a path such as "/api/v1" for a port "1").
    if (!IsSafeCurlText(newPort, "connector port"))
        return out;
    wxString retried = command;
    retried.Replace(kKOLPHostPrefix + oldPort, kKOLPHostPrefix + newPort, true);
    return ExecuteCommand(retried, curlConfig);
}

wxString QIVUtility::RunWebQueryCommandUsingCreateProcess(const wxString& url)
{
    wxString command = GetCurlPath() + " -s --no-progress-meter ";
    if (!AppendCurlUrl(command, url))
        return wxString();
    if (command.length() > kMaxCommandLineLength) {
        // The start takes at most 1023 characters; a cut address would ask something else.
        VYX_LOG(Error) << "CreateProcess ERROR: command line of " << static_cast<unsigned long>(command.length())
                       << " characters is too long";
        return wxString();
    }
    platform::ChildProcess child;
    int error = 0;
    if (!platform::StartProcess(command, child, wxString(), &error)) {
        if (error == EMFILE || error == ENFILE)
            VYX_LOG(Error) << "StdoutRd CreatePipe ERROR";
        else
            VYX_LOG(Error) << "CreateProcess ERROR: " << error;
        return wxString();
    }

    // The connector opens its sign-in window in answer to this request.
    ForceKOLPWindowToForeground();

    // The user works in the connector's window meanwhile: a long limit, and Cancel.
    std::string bytes;
    if (CancelledByUser()) {
        platform::SignalProcess(child.pid, SIGKILL);
        platform::WaitForProcess(child.pid, 5000, nullptr, child.output);  // its answer is not taken
    } else {
        WaitForConnector(child, bytes, Limits().signInMs, url);
    }
    platform::CloseOutput(child.output);
    return platform::DecodeOutput(bytes);
}

void QIVUtility::ForceKOLPWindowToForeground()
{
    VYX_LOG(Debug) << "Force KOLP Window to Foreground";
    const wxString command =
        KOLPUtility::MakeKOLPQueryCommand(KOLPUtility::GetKOLPURL(KOLPUtility::KOLPURLOption::Data));
    const auto start = std::chrono::steady_clock::now();
    const auto within = [&start] {
        return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(Limits().raiseMs);
    };
    for (int attempt = 0; attempt < kForegroundTries && within() && !CancelledByUser(); ++attempt) {
        const wxString out = RunWebQueryCommand(command);
        Json::Value root;
        wxString ids;
        if (!out.empty() && ParseAnswer(out, root, false) && StringMember(root, "kolpwinids", ids)) {
            const wxString first = ids.BeforeFirst(',');
            if (!first.empty()) {
                VYX_LOG(Debug) << "Force KOLP Window to Foreground: Handle: " << first;
                unsigned long long handle = 0;
                // A first item that is no handle counts as a failed try.
                if (ParseWindowHandle(first, handle)) {
                    RaiseForeignWindow(handle);
                    return;
                }
            }
        }
        VYX_LOG(Debug) << "Force KOLP Window to Foreground: Sleep";
        wxMilliSleep(static_cast<unsigned long>(ForegroundRetryPause()));
    }
}

// ---- QIVUtility: account operations --------------------------------------------------------

bool QIVUtility::SignInQIV()
{
    return SignInUpQIV(KOLPUtility::GetKOLPURL(KOLPUtility::KOLPURLOption::LoginUI));
}

bool QIVUtility::SignUpQIV()
{
    return SignInUpQIV(KOLPUtility::GetKOLPURL(KOLPUtility::KOLPURLOption::SignUpUI));
}

bool QIVUtility::SignInUpQIV(const wxString& url)
{
    CancelledByUser() = false;
    wxString out = RunWebQueryCommandUsingCreateProcess(url);
    if (CancelledByUser()) {
        CancelledByUser() = false;
        return false;  // the user's choice: no second try behind their back
    }
    if (out.empty()) {
        VYX_LOG(Error) << "Running KOLP using CreateProcess is not successful. Try to run sync";
        out = RunWebQueryCommand(KOLPUtility::MakeKOLPQueryCommand(url));
    }
    return AnswerMemberIs(out, "isLoginSuccess", wxS("yes"));
}

bool QIVUtility::SignOutQIV()
{
    const wxString out = RunWebQueryCommand(
        KOLPUtility::MakeKOLPQueryCommand(KOLPUtility::GetKOLPURL(KOLPUtility::KOLPURLOption::Logout)));
    return AnswerMemberIs(out, "isLogoutSuccess", wxS("yes"));
}

bool QIVUtility::CheckQIVLoginStatus(wxString& apiKey, wxString& apiSecret)
{
    const wxString out = RunWebQueryCommand(
        KOLPUtility::MakeKOLPQueryCommand(KOLPUtility::GetKOLPURL(KOLPUtility::KOLPURLOption::Login)));
    return ReadLoginStatusAnswer(out, apiKey, apiSecret);
}

bool QIVUtility::ReadLoginStatusAnswer(const wxString& out, wxString& apiKey, wxString& apiSecret)
{
    Json::Value root;
    if (out.empty() || !ParseAnswer(out, root, true) || !StringMemberIs(root, "isLoginSuccess", wxS("yes")))
        return false;
    // The connector always sends both with a signed-in status; without them nobody is
    // signed in as far as the cloud pages are concerned.
    wxString key, secret;
    if (!StringMember(root, "apiKey", key) || !StringMember(root, "apiSceret", secret))
        return false;
    apiKey = key;
    apiSecret = secret;
    return true;
}

bool QIVUtility::CheckQIVTokenValidity()
{
    const wxString out = RunWebQueryCommand(
        KOLPUtility::MakeKOLPQueryCommand(KOLPUtility::GetKOLPURL(KOLPUtility::KOLPURLOption::TokenCheck)));
    return ReadTokenValidityAnswer(out);
}

bool QIVUtility::ReadTokenValidityAnswer(const wxString& out)
{
    Json::Value root;
    if (JsonUtil::ParseJsonText(out, root) != JsonUtil::Success || !root.isObject()) {
        VYX_LOG(Debug) << "QIV Token response is not valid JSON : " << out;
        return false;
    }
    wxString valid;
    if (!StringMember(root, "isTokenValid", valid))
        return false;
    if (valid == "1")
        return true;
    VYX_LOG(Debug) << "QIV Token is not valid : " << valid;
    return false;
}

bool QIVUtility::ReadAnswerFlag(const wxString& out, const char* member)
{
    return AnswerMemberIs(out, member, wxS("yes"));
}

bool QIVUtility::ReadWindowHandleAnswer(const wxString& out, unsigned long long& handle)
{
    Json::Value root;
    wxString ids;
    if (out.empty() || !ParseAnswer(out, root, false) || !StringMember(root, "kolpwinids", ids))
        return false;
    const wxString first = ids.BeforeFirst(',');
    return !first.empty() && ParseWindowHandle(first, handle);
}

bool QIVUtility::IsUserSignedIn()
{
    wxString apiKey, apiSecret;
    return CheckQIVLoginStatus(apiKey, apiSecret) && CheckQIVTokenValidity();
}

// ---- QIVUtility: analytics -----------------------------------------------------------------

namespace {

void ReportAccountAction(const wxString& action, const wxString& step, bool success)
{
    wxArrayString events;
    events.Add(action);
    events.Add(step);
    events.Add(success ? kAnalyticsSuccess : kAnalyticsFail);
    ReportRUZButtonAction(kAnalyticsAccountCategory, events);
}

}  // namespace

void QIVUtility::ReportSignInStarted()
{
    ReportAccountAction(wxS("SignIn"), kAnalyticsStarted, true);
}
void QIVUtility::ReportSignInFinished(bool success)
{
    ReportAccountAction(wxS("SignIn"), kAnalyticsFinished, success);
}
void QIVUtility::ReportSignUpStarted()
{
    ReportAccountAction(wxS("SignUp"), kAnalyticsStarted, true);
}
void QIVUtility::ReportSignUpFinished(bool success)
{
    ReportAccountAction(wxS("SignUp"), kAnalyticsFinished, success);
}
void QIVUtility::ReportSignOutStarted()
{
    ReportAccountAction(wxS("SignOut"), kAnalyticsStarted, true);
}
void QIVUtility::ReportSignOutFinished(bool success)
{
    ReportAccountAction(wxS("SignOut"), kAnalyticsFinished, success);
}
