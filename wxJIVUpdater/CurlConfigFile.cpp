#include "CurlConfigFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <wx/dir.h>

#include "Logger.h"
#include "ProgramSettings.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Root.h"

namespace {

const char kFilePrefix[] = "qivcurl.";

bool TempFolder(wxString& folder)
{
    return platform::GetKnownFolder(platform::KnownFolder::Temp, folder);
}

// The option of curl's settings file that stands for a secret command-line option; empty
// when the option carries no secret.
wxString SecretOptionName(const wxString& option, const wxString& value)
{
    if (option == wxS("-x") || option == wxS("--proxy"))
        return wxS("proxy");
    if (option == wxS("-U") || option == wxS("--proxy-user"))
        return wxS("proxy-user");
    if ((option == wxS("-H") || option == wxS("--header")) && value.Lower().StartsWith(wxS("authorization")))
        return wxS("header");
    return wxString();
}

// An address with user information ("https://user:secret@host/"): the address is the
// secret then, and travels in the settings file as its "url".
bool IsAddressWithCredentials(const wxString& argument)
{
    if (argument.StartsWith(wxS("-")))
        return false;
    const size_t scheme = argument.find(wxS("://"));
    if (scheme == wxString::npos)
        return false;
    const size_t authorityEnd = argument.find_first_of(wxS("/?#"), scheme + 3);
    const size_t at = argument.find('@', scheme + 3);
    return at != wxString::npos && (authorityEnd == wxString::npos || at < authorityEnd);
}

}  // namespace

bool CurlConfigQuoted(const wxString& text, const char* what, wxString& quoted)
{
    wxString result = "\"";
    for (wxUniChar c : text) {
        if (c.GetValue() < 0x20 || c.GetValue() == 0x7F) {
            VYX_LOG(Error) << "Refused request: the " << what << " holds a control character";
            return false;
        }
        if (c == '\\' || c == '"')
            result += '\\';
        result += c;
    }
    quoted = result + "\"";
    return true;
}

CurlConfigFile::CurlConfigFile(const wxString& config)
{
    if (config.empty())
        return;
    wxString folder;
    if (!TempFolder(folder)) {
        VYX_LOG(Error) << "No temporary folder for the request's settings";
        return;
    }
    std::string pattern = std::string(folder.utf8_str()) + "/" + kFilePrefix + std::to_string(::getpid()) + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        VYX_LOG(Error) << "Cannot create the request's settings file, error " << errno;
        return;
    }
    m_path = pattern;
    const std::string bytes(config.utf8_str());
    const size_t written = platform::WriteAll(fd, bytes);
    const bool closed = ::close(fd) == 0;
    if (written != bytes.size() || !closed) {
        VYX_LOG(Error) << "Cannot write the request's settings file, error " << errno;
        Remove();
        return;
    }
    m_ok = true;
}

CurlConfigFile::~CurlConfigFile()
{
    Remove();
}

void CurlConfigFile::Remove()
{
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    m_path.clear();
}

bool ServerCABundleConfig(wxString& line)
{
    line.clear();
    // A bundle meant to narrow whom the program trusts, lost to a slip in the file, must not
    // widen it back to every authority the system knows.
    const wxString fault = ProgramSettingFault(kServerCABundleSetting);
    if (!fault.empty()) {
        VYX_LOG(Error) << "Refused request: " << fault;
        return false;
    }
    const wxString bundle = GetProgramSetting(kServerCABundleSetting, wxString());
    if (bundle.empty())
        return true;
    wxString quoted;
    if (!CurlConfigQuoted(bundle, "CA bundle path", quoted))
        return false;
    line = wxS("cacert = ") + quoted + wxS("\n");
    return true;
}

PrivateCurlCommand::PrivateCurlCommand(const wxString& commandLine, const wxString& extraConfig)
{
    const std::vector<wxString> arguments = platform::SplitCommandLine(commandLine);
    wxString config;
    wxString rest;
    bool any = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const wxString& argument = arguments[i];
        const wxString name = i + 1 < arguments.size() ? SecretOptionName(argument, arguments[i + 1]) : wxString();
        if (name.empty() && IsAddressWithCredentials(argument)) {
            wxString quoted;
            if (!CurlConfigQuoted(argument, "address", quoted))
                return;
            config += wxS("url = ") + quoted + wxS("\n");
            any = true;
            continue;
        }
        if (!name.empty()) {
            wxString quoted;
            if (!CurlConfigQuoted(arguments[i + 1], "request option", quoted))
                return;
            config += name + wxS(" = ") + quoted + wxS("\n");
            any = true;
            ++i;
            continue;
        }
        rest += wxS(" ") + platform::QuoteArgument(argument);
    }
    wxString bundle;
    if (!ServerCABundleConfig(bundle))
        return;
    config += bundle + extraConfig;
    any = any || !config.empty();
    if (!any) {
        m_command = commandLine;
        m_ok = true;
        return;
    }
    m_file = std::make_unique<CurlConfigFile>(config);
    if (!m_file->IsOk())
        return;
    // The program token as it was written (it may be a bare name for the program search).
    const wxString program = arguments.empty() ? wxString() : arguments[0];
    const bool blank = program.find_first_of(wxS(" \t")) != wxString::npos;
    m_command = (blank ? wxS("\"") + program + wxS("\"") : program) + wxS(" -K ") +
                platform::QuoteArgument(m_file->Path()) + rest;
    m_ok = true;
}

void RemoveStaleCurlConfigFiles()
{
    wxString folder;
    if (!TempFolder(folder) || !wxDir::Exists(folder))
        return;
    wxDir dir(folder);
    if (!dir.IsOpened())
        return;
    std::vector<wxString> stale;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxString(kFilePrefix) + wxS("*"), wxDIR_FILES | wxDIR_HIDDEN); more;
         more = dir.GetNext(&name)) {
        const wxString rest = name.Mid(sizeof kFilePrefix - 1);
        long pid = 0;
        if (!rest.BeforeFirst('.').ToLong(&pid) || pid <= 0)
            continue;
        if (pid <= 0x7fffffff && platform::IsProcessRunning(static_cast<int>(pid)))
            continue;  // its process still runs
        stale.push_back(folder + wxS("/") + name);
    }
    for (const wxString& path : stale) {
        if (::unlink(path.utf8_str()) == 0)
            VYX_LOG(Info) << "Removed the request settings file a stopped run left: " << path;
    }
}
