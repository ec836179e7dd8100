/*
 * Reads the usage consent from two files, logging nothing. The shared preferences file is tried
 * first, and the flag file decides only when that file could not be opened: there is no path, no
 * such file, or the path is a folder. When the preferences file opens but cannot be read, or its
 * contents give no consent, the answer is false and the flag file is not tried. ReadFileIfItOpens
 * keeps "not opened" apart from "failed" so that this choice can be made.
 */
#include "UsageConsent.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/value.h>
#include <wx/convauto.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "EncryptedDataFile.h"
#include "platform/Files.h"
#include "platform/Root.h"
#include "platform/Text.h"

namespace {

enum class ReadResult { NotOpened, Failed, Read };

// Opens like the system opens a file for reading: a folder does not open.
ReadResult ReadFileIfItOpens(const wxString& path, std::string& bytes)
{
    const int fd = ::open(platform::ToAnsi(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ReadResult::NotOpened;
    struct stat st {};
    // A folder counts as not opened, so the caller falls back to the flag file just as it does for
    // a missing file.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return ReadResult::NotOpened;
    }
    bytes.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            // A read interrupted by a signal is retried and is not counted as a failure.
            if (errno == EINTR)
                continue;
            ::close(fd);
            return ReadResult::Failed;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return ReadResult::Read;
}

}  // namespace

namespace oxbrel {

bool SharedPreferencesConsent(const std::string& bytes)
{
    // Decoded as UTF-8 and handed on as narrow text, which is UTF-8 here: text that is not
    // valid UTF-8 decodes to nothing and does not parse.
    const std::string text = platform::IsValidUtf8(bytes) ? bytes : std::string();
    Json::Value root;
    if (!oxbrel::ParseDocument(text, root))
        return false;
    // The member must be a string: a JSON boolean true gives no consent.
    if (!root.isObject() || !root.isMember("usageData") || !root["usageData"].isString())
        return false;
    // "TRUE" and "True" count, but " true" with a space does not.
    return wxString::FromUTF8(root["usageData"].asString()).IsSameAs("true", false);
}

bool FlagFileConsent(const std::string& bytes)
{
    // A byte-order mark decides the encoding, else UTF-8, else the narrow code page.
    const wxString text(bytes.data(), wxConvAuto(), bytes.size());
    size_t start = 0;
    // The "<=" lets the last line be checked even when no line break follows it; an empty text
    // checks a single empty line.
    while (start <= text.length()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == wxString::npos)
            end = text.length();
        const wxString line = text.Mid(start, end - start);
        if (line.Contains("enabled") && line.Contains("true"))
            return true;
        // "\r\n" counts as a single line break, so "a\r\nb" gives the lines "a" and "b" with no
        // empty line between them.
        if (end < text.length() && text[end] == '\r' && end + 1 < text.length() && text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return false;
}

wxString SharedPreferencesPath()
{
    const char* appData = std::getenv("APPDATA");
    // APPDATA is used only when it is set and not empty.
    wxString folder = appData && *appData ? platform::NativePath(platform::FromAnsi(appData))
                                          : platform::KnownFolderPath(platform::KnownFolder::RoamingAppData);
    // An empty result makes IsUsageDataEnabled skip straight to the flag file.
    if (folder.empty())
        return wxString();
    return folder + "/Zarnu RUZ/RUZSharedPreferences";
}

}  // namespace oxbrel

wxString GetAnalyticsFlagFolder()
{
    const wxString common = platform::KnownFolderPath(platform::KnownFolder::CommonAppData);
    return common.empty() ? wxString() : common + "/jivQORM";
}

wxString GetAnalyticsFlagFilePath()
{
    static const wxString path = [] {
        const wxString folder = GetAnalyticsFlagFolder();
        return !folder.empty() && wxFileName::DirExists(folder) ? folder + "/wxWidgets.conf.json" : wxString();
    }();
    return path;
}

bool IsAnalyticsFlagEnabled()
{
    // Silences the GUI library's log messages until the function returns.
    wxLogNull noLog;
    const wxString path = GetAnalyticsFlagFilePath();
    if (path.empty() || !wxFileName::FileExists(path))
        return false;
    std::string bytes;
    if (ReadFileIfItOpens(path, bytes) != ReadResult::Read)
        return false;
    return oxbrel::FlagFileConsent(bytes);
}

bool IsUsageDataEnabled()
{
    wxLogNull noLog;
    const wxString path = oxbrel::SharedPreferencesPath();
    std::string bytes;
    const ReadResult result = path.empty() ? ReadResult::NotOpened : ReadFileIfItOpens(path, bytes);
    if (result == ReadResult::NotOpened)
        return IsAnalyticsFlagEnabled();
    // A preferences file that opened but failed to read gives no consent, without falling back.
    if (result == ReadResult::Failed)
        return false;
    return oxbrel::SharedPreferencesConsent(bytes);
}
