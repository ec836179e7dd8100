#include "PreferenceFiles.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/strconv.h>

#include "BackgroundWork.h"
#include "Logger.h"
#include "Product.h"
#include "ProgramFolders.h"
#include "platform/Clock.h"
#include "platform/FileIdentity.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace keyvaluefile {
namespace {

// One lock for every read and rewrite of these files in this process; the lock file
// beside each file adds the exclusion between processes.
std::mutex& FilesMutex()
{
    static std::mutex mutex;
    return mutex;
}

const wchar_t* const kNewLineEnd = L"\r\n";

// A line is a stretch of the decoded text: no string of its own, so reading a file makes
// one string however many lines it has.
struct Line {
    size_t start = 0;
    size_t length = 0;
    size_t equals = wxString::npos;  // offset of the first "=" within the line
    const wchar_t* ending = L"";     // "\r\n", "\n", "\r" or empty for a last line without one
    bool damaged = false;
};

struct LoadedFile {
    bool exists = false;
    bool readable = false;
    bool oversized = false;
    bool undecodable = false;
    std::string bytes;
    wxString text;  // the decoded bytes
    std::vector<Line> lines;
    size_t damagedLines = 0;
    size_t linesWithoutSetting = 0;  // readable text without "=": kept, but carries nothing
    wxString problem;                // first kind of damage found, for the log

    bool IsDamaged() const { return oversized || undecodable || damagedLines > 0; }
};

bool StartsWith(const std::string& bytes, const char* prefix, size_t length)
{
    return bytes.size() >= length && bytes.compare(0, length, prefix, length) == 0;
}

// Characters that have no UTF-8 form (lone surrogates, values beyond U+10FFFF) can come
// from a damaged UTF-16 or UTF-32 file; such text cannot be written back.
bool IsEncodable(const wxString& text)
{
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const unsigned long code = (*it).GetValue();
        if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
    }
    return true;
}

// Decodes with a byte-order mark when there is one; else UTF-8 when valid, else
// ISO-8859-1. False when a marked text does not decode.
bool DecodeText(const std::string& bytes, wxString& text)
{
    struct Mark {
        const char* bytes;
        size_t length;
        size_t unit;
        std::function<const wxMBConv&()> conv;
    };
    static wxMBConvUTF32LE utf32le;
    static wxMBConvUTF32BE utf32be;
    static wxMBConvUTF16LE utf16le;
    static wxMBConvUTF16BE utf16be;
    // UTF-32 LE before UTF-16 LE: its mark begins with the same two bytes.
    const Mark marks[] = {
        {"\xFF\xFE\x00\x00", 4, 4, []() -> const wxMBConv& { return utf32le; }},
        {"\x00\x00\xFE\xFF", 4, 4, []() -> const wxMBConv& { return utf32be; }},
        {"\xFF\xFE", 2, 2, []() -> const wxMBConv& { return utf16le; }},
        {"\xFE\xFF", 2, 2, []() -> const wxMBConv& { return utf16be; }},
    };
    if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) {
        text = platform::FromAnsi(bytes.data() + 3, bytes.size() - 3);
        return true;
    }
    for (const Mark& mark : marks) {
        if (!StartsWith(bytes, mark.bytes, mark.length))
            continue;
        const size_t payload = bytes.size() - mark.length;
        if (payload % mark.unit != 0)
            return false;
        if (payload == 0) {
            text.clear();
            return true;
        }
        size_t outLength = 0;
        const wxWCharBuffer wide = mark.conv().cMB2WC(bytes.data() + mark.length, payload, &outLength);
        if (!wide.data() || outLength == wxCONV_FAILED)
            return false;
        text = wxString(wide.data(), outLength);
        return IsEncodable(text);
    }
    text = platform::FromAnsi(bytes);
    return true;
}

bool IsJunk(wchar_t c)
{
    // Control characters other than the tab only come from binary junk.
    return (c < 0x20 && c != L'\t') || c == 0x7F;
}

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\v' || c == L'\f';
}

// One pass over the text: where each line starts and ends, its first "=", and whether it
// is damaged (too long, or with junk in it).
void SplitLines(LoadedFile& file)
{
    const wchar_t* chars = file.text.wc_str();
    const size_t n = file.text.length();
    Line line;
    bool junk = false;
    bool blank = true;
    auto endLine = [&](size_t end, const wchar_t* ending) {
        line.length = end - line.start;
        line.ending = ending;
        if (line.length > kMaxLineLength) {
            line.damaged = true;
            if (file.problem.empty())
                file.problem = wxS("over-long line");
        } else if (junk) {
            line.damaged = true;
            if (file.problem.empty())
                file.problem = wxS("control characters");
        }
        if (line.damaged)
            ++file.damagedLines;
        else if (line.equals == wxString::npos && !blank)
            ++file.linesWithoutSetting;
        file.lines.push_back(line);
    };
    line.start = 0;
    for (size_t i = 0; i < n; ++i) {
        const wchar_t c = chars[i];
        if (c == L'\r' || c == L'\n') {
            size_t next = i + 1;
            const wchar_t* ending = L"\n";
            if (c == L'\r') {
                ending = L"\r";
                if (next < n && chars[next] == L'\n') {
                    ending = L"\r\n";
                    ++next;
                }
            }
            endLine(i, ending);
            line = Line();
            line.start = next;
            junk = false;
            blank = true;
            i = next - 1;
            continue;
        }
        if (c == L'=') {
            if (line.equals == wxString::npos)
                line.equals = i - line.start;
        } else if (IsJunk(c)) {
            junk = true;
        }
        if (blank && !IsBlank(c))
            blank = false;
    }
    if (line.start < n)
        endLine(n, L"");
}

// Decodes the bytes and splits them into lines.
void ParseBytes(LoadedFile& file)
{
    if (!DecodeText(file.bytes, file.text)) {
        file.text.clear();
        file.undecodable = true;
        file.problem = wxS("text does not decode");
        return;
    }
    SplitLines(file);
}

// The last file read, kept while stat shows the same version of it: the update check asks
// for the package folder once per catalogue product. Only a version that had settled when
// it was read is kept (see FileIdentity::SettledBefore): on a file system with whole-second
// times another process's change within the same second looks the same to stat. Called
// with FilesMutex held.
struct LastRead {
    wxString path;
    platform::FileIdentity identity;
    std::shared_ptr<const LoadedFile> file;  // shared with readers: a kept version is never changed
};

LastRead& LastReadFile()
{
    static LastRead last;
    return last;
}

// fresh: read the file itself, never the kept version (a read-modify-write under the
// cross-process lock).
std::shared_ptr<const LoadedFile> Load(const wxString& path, bool fresh = false)
{
    struct stat info {};
    const std::string pathBytes = platform::ToAnsi(path);  // read for the package folder of every product
    const bool exists = !path.empty() && ::stat(pathBytes.c_str(), &info) == 0;
    const bool oversized = exists && static_cast<unsigned long long>(info.st_size) > kMaxFileSize;
    LastRead& last = LastReadFile();
    const platform::FileIdentity identity = platform::FileIdentity::Of(info);
    // The kept version is handed out as it is, nothing made for the look.
    if (!fresh && exists && S_ISREG(info.st_mode) && !oversized && last.file && last.path == path &&
        last.identity == identity)
        return last.file;
    auto file = std::make_shared<LoadedFile>();
    file->exists = exists;
    if (!exists || !S_ISREG(info.st_mode))
        return file;
    if (oversized) {
        file->readable = true;
        file->oversized = true;
        file->problem = wxS("file too large");
        return file;
    }
    if (!platform::ReadWholeFile(path, file->bytes))
        return file;
    file->readable = true;
    ParseBytes(*file);
    // Kept only when the file did not change while it was read and has settled.
    struct stat after {};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (identity.SettledBefore(now) && ::stat(pathBytes.c_str(), &after) == 0 &&
        platform::FileIdentity::Of(after) == identity) {
        last.path = path;
        last.identity = identity;
        last.file = file;
    }
    return file;
}

// Logs damage once per file content, so a damaged file read in a loop logs once.
void ReportDamage(const wxString& path, const LoadedFile& file)
{
    if (!file.IsDamaged() && file.linesWithoutSetting == 0)
        return;
    static std::map<wxString, size_t> reported;  // guarded by FilesMutex
    const size_t signature = file.oversized ? static_cast<size_t>(-1) : std::hash<std::string>()(file.bytes);
    auto found = reported.find(path);
    if (found != reported.end() && found->second == signature)
        return;
    reported[path] = signature;
    if (file.oversized || file.undecodable)
        VYX_LOG(Warning) << "Settings file " << path << " is damaged (" << file.problem
                         << "); its settings are ignored and defaults apply.";
    else if (file.damagedLines > 0)
        VYX_LOG(Warning) << "Settings file " << path << " is damaged (" << file.problem
                         << "): " << static_cast<unsigned long>(file.damagedLines)
                         << " unreadable lines ignored; defaults apply to them.";
    if (file.linesWithoutSetting > 0)
        VYX_LOG(Warning) << "Settings file " << path << " holds "
                         << static_cast<unsigned long>(file.linesWithoutSetting)
                         << " lines without \"=\"; they carry no setting.";
}

// Splits a line at its first "=". False for a line without one.
bool SplitSetting(const LoadedFile& file, const Line& line, wxString& key, wxString& value)
{
    if (line.equals == wxString::npos)
        return false;
    key = file.text.substr(line.start, line.equals);
    key.Trim(true);
    value = file.text.substr(line.start + line.equals + 1, line.length - line.equals - 1);
    return true;
}

// The same for content already in memory.
LoadedFile LoadBytes(const std::string& bytes)
{
    LoadedFile file;
    file.exists = true;
    file.readable = true;
    if (bytes.size() > kMaxFileSize) {
        file.oversized = true;
        file.problem = wxS("file too large");
        return file;
    }
    file.bytes = bytes;
    ParseBytes(file);
    return file;
}

// The settings of a loaded file; later lines win.
std::map<wxString, wxString> Settings(const LoadedFile& file)
{
    std::map<wxString, wxString> result;
    for (const Line& line : file.lines) {
        wxString key, value;
        if (line.damaged || !SplitSetting(file, line, key, value))
            continue;
        value.Trim(true);
        result[key] = value;
    }
    return result;
}

// The text of the file with key=value in place of the first line of that key (or
// appended); damaged lines are left out.
wxString Rewritten(const LoadedFile& file, const wxString& wantedKey, const wxString& newLine)
{
    wxString output;
    bool replaced = false;
    for (const Line& line : file.lines) {
        if (line.damaged)
            continue;
        wxString lineKey, lineValue;
        if (!replaced && SplitSetting(file, line, lineKey, lineValue) && lineKey == wantedKey) {
            output << newLine << kNewLineEnd;
            replaced = true;
            continue;
        }
        output.append(file.text, line.start, line.length);
        output << line.ending;
    }
    if (!replaced) {
        if (!output.empty() && output.Last() != wxS('\n') && output.Last() != wxS('\r'))
            output << kNewLineEnd;
        output << newLine << kNewLineEnd;
    }
    return output;
}

// Keeps the damaged original beside the file before it is rewritten clean.
void KeepDamagedCopy(const wxString& path, const LoadedFile& file)
{
    // One copy per damage, named by the time it was found: a later damage never
    // replaces the evidence of an earlier one.
    const wxString stamp = platform::Now().Format(wxS("%Y%m%d-%H%M%S"));
    wxString aside = path + wxS(".damaged-") + stamp;
    for (int n = 2; wxFileName::Exists(aside); ++n)
        aside = path + wxS(".damaged-") + stamp + wxString::Format(wxS("-%d"), n);
    bool kept = ::link(path.utf8_str(), aside.utf8_str()) == 0;
    if (!kept)
        kept = file.oversized ? platform::AtomicCopyFile(path, aside) : platform::AtomicWriteFile(aside, file.bytes);
    if (kept)
        VYX_LOG(Warning) << "Rewriting damaged settings file " << path << " (" << file.problem
                         << "); the original is kept as " << aside;
    else
        VYX_LOG(Warning) << "Rewriting damaged settings file " << path << " (" << file.problem
                         << "); the original could not be kept aside.";
}

bool IsRefusedKey(const wxString& key)
{
    return key.empty() || key.find_first_of(wxString(L"=\r\n\0", 4)) != wxString::npos || !IsEncodable(key);
}

bool IsRefusedValue(const wxString& value)
{
    return value.find_first_of(wxString(L"\r\n\0", 3)) != wxString::npos || !IsEncodable(value);
}

}  // namespace

bool DecodeFileText(const std::string& bytes, wxString& text)
{
    return DecodeText(bytes, text);
}

std::map<wxString, wxString> ReadAll(const wxString& path, bool logMissing)
{
    std::map<wxString, wxString> result;
    std::lock_guard<std::mutex> hold(FilesMutex());
    const std::shared_ptr<const LoadedFile> loaded = Load(path);
    const LoadedFile& file = *loaded;
    if (!file.exists) {
        if (logMissing)
            VYX_LOG(Info) << "Preference file does not exist. Will use default preferences.";
        return result;
    }
    if (!file.readable)
        return result;
    ReportDamage(path, file);
    return Settings(file);
}

std::map<wxString, wxString> ReadAllFromBytes(const std::string& bytes)
{
    return Settings(LoadBytes(bytes));
}

bool RewriteBytes(const std::string& bytes, const wxString& key, const wxString& value, std::string& output)
{
    output.clear();
    if (IsRefusedKey(key) || IsRefusedValue(value))
        return false;
    wxString wantedKey = key;
    wantedKey.Trim(true);
    output = platform::ToAnsi(Rewritten(LoadBytes(bytes), wantedKey, key + wxS("=") + value));
    return true;
}

wxString ReadValue(const wxString& path, const wxString& key)
{
    std::lock_guard<std::mutex> hold(FilesMutex());
    const std::shared_ptr<const LoadedFile> loaded = Load(path);
    const LoadedFile& file = *loaded;
    if (!file.exists || !file.readable)
        return wxString();
    ReportDamage(path, file);
    for (const Line& line : file.lines) {
        wxString lineKey, value;
        if (line.damaged || !SplitSetting(file, line, lineKey, value))
            continue;
        if (lineKey == key) {
            value.Trim(true).Trim(false);
            return value;
        }
    }
    return wxString();
}

bool SetValue(const wxString& path, const wxString& key, const wxString& value, const char* caller)
{
    const wxString newLine = key + wxS("=") + value;
    const wxString failure = wxString::Format(wxS("ERROR: Failed to open file in %s(). Failed to write: "), caller);
    if (IsRefusedKey(key) || IsRefusedValue(value)) {
        VYX_LOG(Error) << "Refused to write a setting to " << path
                       << ": the key is empty or holds \"=\", or the key or value holds a line break or a character "
                          "that has no UTF-8 form.";
        return false;
    }
    if (path.empty()) {
        VYX_LOG(Info) << failure << newLine;
        return false;
    }
    wxString wantedKey = key;
    wantedKey.Trim(true);

    std::lock_guard<std::mutex> hold(FilesMutex());
    platform::FileLock crossProcess(path + wxS(".lock"));
    if (!crossProcess.IsLocked()) {
        VYX_LOG(Info) << failure << newLine;
        return false;
    }
    // Under the lock the file is read as it is now, whatever this process kept of it.
    const std::shared_ptr<const LoadedFile> loaded = Load(path, true);
    const LoadedFile& file = *loaded;
    if (file.exists && !file.readable) {
        VYX_LOG(Info) << failure << newLine;
        return false;
    }
    if (file.IsDamaged()) {
        ReportDamage(path, file);
        KeepDamagedCopy(path, file);
    }

    // Under the lock: temporary files beside the file are what killed writes left.
    platform::RemoveStaleAtomicWriteFiles(path);
    // A file made now holds nothing yet that a system going down could lose: it is renamed
    // into place at once and waited onto the disk once the start-up lets go (the first
    // start writes the settings file before its window shows). A file that exists is
    // flushed before it is replaced.
    const platform::WriteFlush flush =
        file.exists ? platform::WriteFlush::BeforeRename : platform::WriteFlush::Deferred;
    if (!platform::AtomicWriteFile(path, platform::ToAnsi(Rewritten(file, wantedKey, newLine)), 0644, flush)) {
        VYX_LOG(Info) << failure << newLine;
        return false;
    }
    if (flush == platform::WriteFlush::Deferred)
        BackgroundWork::CallAfterStartupHold([path] { platform::FlushFile(path); });
    return true;
}

}  // namespace keyvaluefile

std::map<wxString, wxString> GetAllUpdatePreferences()
{
    return keyvaluefile::ReadAll(GetPreferenceFilePath(), true);
}

wxString GetUpdatePreference(const wxString& key)
{
    return keyvaluefile::ReadValue(GetPreferenceFilePath(), key);
}

bool SetUpdatePreferences(const wxString& key, const wxString& value)
{
    return keyvaluefile::SetValue(GetPreferenceFilePath(), key, value, "SetUpdatePreferences");
}

wxString GetDownloadInfoPath(const Product& product)
{
    // Without a download folder there is no "download.info": never fall back to a
    // file relative to the working folder or the file-system root.
    const wxString folder = product.GetDownloadFolder();
    if (folder.empty())
        return wxString();
    return wxFileName(folder, wxS("download.info")).GetFullPath();
}

wxString GetDownloadInfoValue(const Product& product, const wxString& key)
{
    return keyvaluefile::ReadValue(GetDownloadInfoPath(product), key);
}

void SetDownloadPreferenceForProduct(const Product& product, const wxString& key, const wxString& value)
{
    keyvaluefile::SetValue(GetDownloadInfoPath(product), key, value, "SetDownloadPreferenceForProduct");
}

namespace {

std::mutex& StoredTextsMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

wxString OpenSourceLicenseLink(const wxString& text)
{
    static wxString stored;
    std::lock_guard<std::mutex> hold(StoredTextsMutex());
    if (!text.empty())
        stored = wxString(text.wc_str(), text.length());
    return wxString(stored.wc_str(), stored.length());
}

wxString GetEmptyStaticString()
{
    static const wxString empty;
    return empty;
}
