// The cloud account pages: base addresses (production or test hosts), the page address for
// each page type, the token request behind the signed-in account page, and the reading of
// the addresses by which the pages ask the program to act.
#include "JsonUtil.h"
#include "QIVUtility.h"

#include <memory>
#include <string>
#include <utility>

#include <json/reader.h>
#include <json/value.h>
#include <wx/convauto.h>
#include <wx/filename.h>

#include "CurlCommands.h"
#include "CurlConfigFile.h"
#include "KOLPService.h"
#include "Logger.h"
#include "NurvInterface.h"
#include "ProgramFolders.h"
#include "ProgramSettings.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

const wxString kDefaultCloudHost = wxS("cloud.zarnu.example");
const wxString kDefaultAccountHost = wxS("account.zarnu.example");
const wxString kDefaultCloudTestHost = wxS("cloud-qa.zarnu.example");
const wxString kDefaultAccountTestHost = wxS("account-qa.zarnu.example");

const wxString kStartRoute = wxS("/zarnuaccount/#/start?origin=vyx");
const wxString kTokenRoute = wxS("/api/zarnu/user/v1/generatetoken");
const wxString kLauncherRoute = wxS("/launcher/#/start/?origin=vyx&redirect=");
const wxString kAccountRoute = wxS("/zarnuaccount/#/account&origin=vyx&at=");
const wxString kCloseRoute = wxS("/navigatetoproductsvyx?target=vyx&cmd=close");

bool IsQAServerMarkerPresent()
{
    return wxFileName::FileExists(QIVUtility::GetQAServerMarkerPath());
}

// The two test hosts, read once from the marker file.
const std::pair<wxString, wxString>& QAServerHosts()
{
    static const std::pair<wxString, wxString> hosts = [] {
        std::string bytes;
        wxString text;
        if (platform::ReadWholeFile(QIVUtility::GetQAServerMarkerPath(), bytes) && !bytes.empty())
            text = wxString(bytes.data(), wxConvAuto(), bytes.size());
        if (text.empty())
            return std::make_pair(GetProgramSetting(kQIVCloudTestHostSetting, kDefaultCloudTestHost),
                                  GetProgramSetting(kQIVAccountTestHostSetting, kDefaultAccountTestHost));
        // "cloud host,account host"; without a comma both are empty. Not trimmed.
        return std::make_pair(text.BeforeLast(','), text.AfterFirst(','));
    }();
    return hosts;
}

// A text as one value of curl's config syntax: in double quotes, with backslash and
// quote escaped. Control characters are refused: a line break would start another option.
// Parses an answer that may carry tokens without the parser's own log line of the text.
bool ParseTokenAnswer(const wxString& answer, Json::Value& root)
{
    const std::string text = platform::ToAnsi(answer);
    if (JsonUtil::ParseJsonQuietly(text, root) == JsonUtil::Success)
        return true;
    VYX_LOG(Error) << "Can not parse JSON contents: (" << static_cast<unsigned long>(text.size())
                   << " characters, not shown: they may hold tokens)";
    return false;
}

bool StringAt(const Json::Value& object, const char* name, wxString& value)
{
    if (!object.isObject() || !object.isMember(name) || !object[name].isString())
        return false;
    value = wxString::FromUTF8(object[name].asString());
    return true;
}

// The authority (host and port) of an https address; empty for any other address.
wxString HttpsAuthority(const wxString& url)
{
    if (!url.Lower().StartsWith(wxS("https://")))
        return wxString();
    const wxString rest = url.Mid(8);
    const size_t end = rest.find_first_of(wxS("/?#"));
    return (end == wxString::npos ? rest : rest.Left(end)).Lower();
}

// The last line of a token answer: the status and the redirect address of the hop.
const wxString kHopMarker = wxS("qiv-token-hop: ");
constexpr int kMaxTokenRedirects = 5;

// One POST of the token request to url. The answer's body goes to body; a redirect
// address, when the server answered with one, to redirect. False without an answer.
bool PostTokenRequest(const wxString& url, const wxString& headers, wxString& body, wxString& redirect)
{
    wxString command = GetCurlPath();
    wxString config;
    if (!QIVUtility::GetCurlProxyOptions(command, config))
        return false;
    command += " --data \"\" ";
    if (!AppendCurlUrl(command, url))
        return false;
    config += headers;
    // curl follows no redirect itself: it would hand the key and secret to any host the
    // answer names. The hop's status and target come after the body.
    config += "write-out = \"\\n" + kHopMarker + "%{http_code} %{redirect_url}\\n\"\n";

    const wxString out = QIVUtility::RunWebQueryCommand(command, config);
    const size_t marker = out.rfind(kHopMarker);
    if (out.empty() || marker == wxString::npos)
        return false;
    body = out.Left(marker);
    const wxString hop = out.Mid(marker + kHopMarker.length()).BeforeFirst('\n');
    long status = 0;
    hop.BeforeFirst(' ').ToLong(&status);
    redirect = status >= 300 && status < 400 ? hop.AfterFirst(' ').Trim(true).Trim(false) : wxString();
    return status != 0 || !body.empty();
}

// The cloud token API: access and refresh token for the connector's API key and secret.
bool RequestQIVTokens(const wxString& apiKey, const wxString& apiSecret, wxString& accessToken, wxString& refreshToken)
{
    // Key and secret travel in curl's config file, never on its command line.
    wxString keyHeader, secretHeader;
    if (!CurlConfigQuoted("qiv-api-key: " + apiKey, "API key", keyHeader) ||
        !CurlConfigQuoted("qiv-api-secret: " + apiSecret, "API secret", secretHeader))
        return false;
    wxString headers;
    headers += "header = " + keyHeader + "\n";
    headers += "header = " + secretHeader + "\n";
    headers += "header = \"Content-Type: application/json\"\n";
    const wxString caCertificate = GetProgramSetting(kQIVCACertificateSetting, wxString());
    if (!caCertificate.empty()) {
        wxString quoted;
        if (!CurlConfigQuoted(caCertificate, "CA certificate path", quoted))
            return false;
        headers += "cacert = " + quoted + "\n";
    }

    // Redirects are followed only over https to the cloud host itself.
    const wxString cloudHost = HttpsAuthority(QIVUtility::GetQIVBaseURL());
    wxString url = QIVUtility::GetQIVBaseURL() + kTokenRoute;
    wxString out;
    for (int hop = 0;; ++hop) {
        wxString redirect;
        if (!PostTokenRequest(url, headers, out, redirect)) {
            VYX_LOG(Error) << "QIV token request got no answer";
            return false;
        }
        if (redirect.empty())
            break;
        if (cloudHost.empty() || HttpsAuthority(redirect) != cloudHost) {
            VYX_LOG(Error) << "QIV token request redirected away from https on the cloud host; not followed";
            return false;
        }
        if (hop >= kMaxTokenRedirects) {
            VYX_LOG(Error) << "QIV token request redirected too often";
            return false;
        }
        url = redirect;
    }
    Json::Value root;
    if (!ParseTokenAnswer(out, root))
        return false;
    if (!root.isObject() || !root.isMember("statusCode") || !root["statusCode"].isInt()) {
        VYX_LOG(Error) << "QIV token answer has no status code";
        return false;
    }
    const int status = root["statusCode"].asInt();
    if (status != 200) {
        VYX_LOG(Error) << "QIV token request failed with status code " << status;
        return false;
    }
    const Json::Value& body = root["body"];
    const Json::Value response = body.isObject() && body.isMember("response") ? body["response"] : Json::Value();
    wxString access, refresh;
    if (!StringAt(response, "accessToken", access) || !StringAt(response, "refreshToken", refresh)) {
        VYX_LOG(Error) << "QIV token answer lacks the tokens";
        return false;
    }
    accessToken = access;
    refreshToken = refresh;
    return true;
}

wxString StartPage(const wxString& workflow)
{
    return QIVUtility::GetQIVBaseURL() + kStartRoute + "&workflow=" + workflow +
           "&lang=" + KOLPUtility::GetCurrentLocaleName();
}

// The query text of an address as URI syntax cuts it: after the first "?" up to the
// fragment's "#".
wxString QueryOf(const wxString& url)
{
    const size_t hash = url.find('#');
    const size_t question = url.find('?');
    if (question == wxString::npos || (hash != wxString::npos && hash < question))
        return wxString();
    const size_t start = question + 1;
    return hash == wxString::npos ? url.Mid(start) : url.Mid(start, hash - start);
}

wxString QueryValue(const wxString& url, const wxString& key)
{
    const std::map<wxString, wxString> query = QIVUtility::ParseUrlQuery(url);
    const auto it = query.find(key);
    return it == query.end() ? wxString() : it->second;
}

}  // namespace

const wxString& QIVUtility::GetQAServerMarkerPath()
{
    static const wxString path = GetUserDataFolder() + "/" + kQIVQAServerMarkerName;
    return path;
}

wxString QIVUtility::GetQAServerHost(int which)
{
    return which == 0 ? QAServerHosts().first : QAServerHosts().second;
}

const wxString& QIVUtility::GetQIVBaseURL()
{
    static const wxString url =
        "https://" +
        (IsQAServerMarkerPresent() ? GetQAServerHost(0) : GetProgramSetting(kQIVCloudHostSetting, kDefaultCloudHost));
    return url;
}

const wxString& QIVUtility::GetAccountsBaseURL()
{
    static const wxString url =
        "https://" + (IsQAServerMarkerPresent() ? GetQAServerHost(1)
                                                : GetProgramSetting(kQIVAccountHostSetting, kDefaultAccountHost));
    return url;
}

wxString QIVUtility::GetPageCloseURL()
{
    return GetQIVBaseURL() + kCloseRoute;
}

bool QIVUtility::GetCurlProxyOptions(wxString& command, wxString& curlConfig)
{
    wxString proxy, user, password;
    QueryProxyServerDetails(GetQIVBaseURL(), proxy, user, password);
    wxString lines;
    if (!proxy.empty()) {
        wxString quoted;
        if (!CurlConfigQuoted(proxy, "proxy", quoted))
            return false;
        lines += "proxy = " + quoted + "\n";
        if (!user.empty()) {
            if (!CurlConfigQuoted(user + ":" + password, "proxy credentials", quoted))
                return false;
            lines += "proxy-user = " + quoted + "\n";
        }
    }
    command += " -s";
    curlConfig += lines;
    return true;
}

wxString QIVUtility::GetQIVURL(QIVWebPageType type)
{
    wxString url;
    switch (type) {
    case QIVWebPageType::Install: url = StartPage(wxS("install")); break;
    case QIVWebPageType::Normal: {
        wxString apiKey, apiSecret, accessToken, refreshToken;
        if (CheckQIVLoginStatus(apiKey, apiSecret) && CheckQIVTokenValidity()) {
            // Signed in: the account page through the launcher. When the token request
            // fails, the start page lets the user go on from the cloud's side.
            if (RequestQIVTokens(apiKey, apiSecret, accessToken, refreshToken))
                url = GetAccountsBaseURL() + kLauncherRoute + GetAccountsBaseURL() + kAccountRoute + accessToken +
                      "&rt=" + refreshToken + "&context=profile";
            else
                url = StartPage(wxS("normal"));
        } else {
            url = StartPage(wxS("normal"));
        }
        break;
    }
    case QIVWebPageType::None: break;
    }
    if (QueryCurrentEnvironment() != 0)
        VYX_LOG(Info) << "QIV URL = " << RemoveTokensFromURL(url);
    return url;
}

std::map<wxString, wxString> QIVUtility::ParseUrlQuery(const wxString& url)
{
    std::map<wxString, wxString> result;
    wxString query = QueryOf(url);
    if (query.empty()) {
        // The cloud's single-page addresses keep their query inside the fragment.
        const size_t hash = url.find('#');
        if (hash != wxString::npos)
            query = QueryOf(url.Mid(hash + 1));
    }
    if (query.Find('&') == wxNOT_FOUND)
        return result;
    size_t start = 0;
    while (start < query.length()) {
        size_t end = query.find('&', start);
        if (end == wxString::npos)
            end = query.length();
        const wxString piece = query.Mid(start, end - start);
        const int equals = piece.Find('=');
        if (equals != wxNOT_FOUND)
            result[piece.Left(static_cast<size_t>(equals))] = piece.Mid(static_cast<size_t>(equals) + 1);
        start = end + 1;
    }
    return result;
}

QIVPageCommand QIVUtility::GetPageCommand(const wxString& url)
{
    const wxString command = QueryValue(url, wxS("cmd"));
    if (command.CmpNoCase(wxS("signin")) == 0)
        return QIVPageCommand::SignIn;
    if (command.CmpNoCase(wxS("signup")) == 0)
        return QIVPageCommand::SignUp;
    if (command.CmpNoCase(wxS("signout")) == 0)
        return QIVPageCommand::SignOut;
    if (command.CmpNoCase(wxS("close")) == 0)
        return QIVPageCommand::Close;
    if (command.CmpNoCase(wxS("refresh")) == 0)
        return QIVPageCommand::Refresh;
    return QIVPageCommand::None;
}

QIVUtility::QIVWebPageType QIVUtility::GetWebPageType(const wxString& url)
{
    const wxString workflow = QueryValue(url, wxS("workflow"));
    if (workflow.CmpNoCase(wxS("install")) == 0)
        return QIVWebPageType::Install;
    if (workflow.CmpNoCase(wxS("normal")) == 0)
        return QIVWebPageType::Normal;
    return QIVWebPageType::None;
}

bool QIVUtility::IsAppActionRequest(const wxString& url)
{
    return QueryValue(url, wxS("target")).CmpNoCase(wxS("vyx")) == 0;
}

wxString QIVUtility::RemoveTokensFromURL(const wxString& url)
{
    wxString result;
    size_t i = 0;
    while (i < url.length()) {
        const wxUniChar c = url[i];
        result += c;
        ++i;
        if ((c == '&' || c == '?') && (url.Mid(i, 3) == "at=" || url.Mid(i, 3) == "rt=")) {
            result += url.Mid(i, 3);
            i += 3;
            while (i < url.length() && url[i] != '&' && url[i] != '#')
                ++i;
        }
    }
    return result;
}
