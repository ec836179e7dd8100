#include "Logger.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <filesystem>
#include <map>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <json/value.h>

#include "GlobalUtils.h"
#include "JsonUtil.h"
#include "platform/ByteScan.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace {

// Set on the thread that is building the logger: records made meanwhile (for example by
// the JSON helpers while they read "logconfig.json") are dropped instead of re-entering
// the logger's construction.
thread_local bool t_buildingLogger = false;

std::mutex& ConfigFolderMutex()
{
    static std::mutex mutex;
    return mutex;
}

wxString& ConfigFolderOverride()
{
    static wxString folder;
    return folder;
}

// A clock read without a system call: it decides when the open log file is looked at.
int64_t MonotonicMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct LocalTime {
    std::tm tm{};
};

LocalTime ReadLocalTime()
{
    LocalTime now;
    const wxDateTime stamp = platform::Now();
    const time_t ticks = stamp.IsValid() ? stamp.GetTicks() : std::time(nullptr);
    localtime_r(&ticks, &now.tm);
    return now;
}

std::string FormatTime(const LocalTime& time, const char* format)
{
    char buffer[64];
    const size_t length = std::strftime(buffer, sizeof buffer, format, &time.tm);
    return std::string(buffer, length);
}

// The "date time" text of a record. The text has second resolution, so each thread builds
// it once per second of the real clock: looking up the clock (the facts file under the
// root) and the time zone for every record would cost more than writing the record. The
// coarse clock is read as the time of day is, without a system call. A time set in-process
// (tests) is always taken as it is.
void AppendRecordStamp(std::string& line)
{
    wxDateTime fixed;
    if (platform::GetFixedClock(fixed)) {
        LocalTime local;
        const time_t ticks = fixed.GetTicks();
        localtime_r(&ticks, &local.tm);
        line += FormatTime(local, "%Y-%m-%d %H:%M:%S");
        return;
    }
    struct Stamp {
        time_t second = -1;
        size_t length = 0;
        char text[32] = {};
    };
    thread_local Stamp t_stamp;
    timespec real{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &real);
    if (real.tv_sec != t_stamp.second) {
        const std::string text = FormatTime(ReadLocalTime(), "%Y-%m-%d %H:%M:%S");
        t_stamp.length = std::min(text.size(), sizeof t_stamp.text);
        std::memcpy(t_stamp.text, text.data(), t_stamp.length);
        t_stamp.second = real.tv_sec;
    }
    line.append(t_stamp.text, t_stamp.length);
}

template <typename T>
void AppendNumber(std::string& text, T value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, result.ptr);
}

// The code point of the well-formed UTF-8 sequence at p and its length; 0 for a byte
// that begins no well-formed sequence (a stray continuation, an overlong form, an encoded
// surrogate, a value beyond U+10FFFF, a sequence cut short).
size_t DecodeUtf8(const unsigned char* p, const unsigned char* end, uint32_t& code)
{
    const unsigned char c = *p;
    if (c < 0x80) {
        code = c;
        return 1;
    }
    size_t length = 0;
    uint32_t min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (static_cast<size_t>(end - p) < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Characters that would change how a log line reads without being seen: controls, the
// line and paragraph separators, and the marks and overrides of bidirectional text.
bool IsHiddenCharacter(uint32_t code)
{
    return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E ||
           code == 0x200F || (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void AppendCodeEscape(std::string& text, uint32_t code)
{
    static const char hex[] = "0123456789ABCDEF";
    text += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        text += hex[(code >> shift) & 0xF];
}

// Appends a value from outside (a path, an address, a catalogue or record field) so that
// it cannot begin a new log line, hide one or turn it around: CR, LF and the other
// control characters, the Unicode line and paragraph separators and bidirectional
// controls are written as escapes, and so is every byte that is not well-formed UTF-8
// ("\xHH"), so the file stays valid UTF-8 whatever came in.
void AppendEscaped(std::string& text, const char* data, size_t length)
{
    static const char hex[] = "0123456789ABCDEF";
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = p + length;
    const unsigned char* run = p;  // start of the bytes not yet appended
    while (p < end) {
        // Printable ASCII, most of every text, passes in blocks.
        p = reinterpret_cast<const unsigned char*>(
            platform::FindNonPrintableAscii(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end)));
        if (p == end)
            break;
        uint32_t code = 0;
        const size_t width = DecodeUtf8(p, end, code);
        if (width != 0 && !IsHiddenCharacter(code)) {
            p += width;
            continue;
        }
        text.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (width == 0 || code < 0x80) {
            const unsigned char c = *p;
            if (c == '\r')
                text += "\\r";
            else if (c == '\n')
                text += "\\n";
            else if (c == '\t')
                text += "\\t";
            else {
                text += "\\x";
                text += hex[c >> 4];
                text += hex[c & 0xF];
            }
            p += 1;
        } else {
            AppendCodeEscape(text, code);
            p += width;
        }
        run = p;
    }
    text.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
}

// A text of the GUI library: its characters as UTF-8, escaped as above; a code unit that
// is no character (a lone surrogate) is written as its escape instead of losing the text.
void AppendEscapedText(std::string& text, const wxString& value)
{
    // Printable ASCII, almost every logged text, is its own UTF-8 and needs no escape.
    const wchar_t* const wide = value.wc_str();
    const size_t length = value.length();
    size_t printable = 0;
    while (printable < length && wide[printable] >= 0x20 && wide[printable] < 0x7F)
        ++printable;
    if (printable == length) {
        const size_t at = text.size();
        text.resize(at + length);
        for (size_t i = 0; i < length; ++i)
            text[at + i] = static_cast<char>(wide[i]);
        return;
    }
    std::string utf8;
    utf8.reserve(value.length());
    const auto flush = [&] {
        AppendEscaped(text, utf8.data(), utf8.size());
        utf8.clear();
    };
    for (const wxUniChar c : value) {
        const uint32_t code = c.GetValue();
        if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            flush();
            if (code > 0xFFFF) {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "\\U%08X", static_cast<unsigned>(code));
                text += buffer;
            } else {
                AppendCodeEscape(text, code);
            }
            continue;
        }
        if (code < 0x80) {
            utf8 += static_cast<char>(code);
        } else if (code < 0x800) {
            utf8 += static_cast<char>(0xC0 | (code >> 6));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (code >> 12));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (code >> 18));
            utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    flush();
}

// What follows the last separator of a source file name or a function name: every record
// takes both, short names in one pass. Both are the program's literals, so the record only
// points into them.
std::string_view AfterLast(const char* text, const char* separators)
{
    if (!text)
        return std::string_view();
    const char* start = text;
    const char* end = text;
    for (; *end; ++end)
        for (const char* separator = separators; *separator; ++separator)
            if (*end == *separator)
                start = end + 1;
    return std::string_view(start, static_cast<size_t>(end - start));
}

// The last name each thread cut, by the literal's address: the records of one place (or one
// source file) cut their names once.
struct CutName {
    const char* literal = nullptr;
    std::string_view cut;
};
thread_local CutName t_lastFile;
thread_local CutName t_lastFunction;

std::string_view BaseNameOf(const char* literal, const char* separators, CutName& last)
{
    if (literal != last.literal) {
        last.cut = AfterLast(literal, separators);
        last.literal = literal;
    }
    return last.cut;
}

// A name from the configuration file names files inside the log folder only.
bool IsSafeLogFileName(const std::string& name)
{
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool ParseDigits(const std::string& text, size_t pos, size_t count, int& value)
{
    if (pos + count > text.size())
        return false;
    value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "YYYY_MM_DD_HH_MM_SS" as the number YYYYMMDDhhmmss; -1 when it is not a valid stamp.
int64_t ParseStamp(const std::string& text)
{
    if (text.size() != 19)
        return -1;
    for (size_t pos : {4, 7, 10, 13, 16})
        if (text[pos] != '_')
            return -1;
    int year, month, day, hour, minute, second;
    if (!ParseDigits(text, 0, 4, year) || !ParseDigits(text, 5, 2, month) || !ParseDigits(text, 8, 2, day) ||
        !ParseDigits(text, 11, 2, hour) || !ParseDigits(text, 14, 2, minute) || !ParseDigits(text, 17, 2, second))
        return -1;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return -1;
    return ((((int64_t(year) * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 + second;
}

struct LogFileEntry {
    std::filesystem::path path;
    std::string runKey;  // full path up to its last "_"
    Logger::LogFileInfo info;
    uint64_t size = 0;
};

bool EntryIsNewer(const LogFileEntry& a, const LogFileEntry& b)
{
    if (a.info.stamp != b.info.stamp)
        return a.info.stamp > b.info.stamp;
    if (a.info.index != b.info.index)
        return a.info.index > b.info.index;
    return a.path.native() > b.path.native();  // a stable order for equal keys
}

// A write cut short (a full disk) leaves a piece of a line at the file's end; it is cut
// back while it is still the last thing in the file (the caller holds the file's lock).
// With O_APPEND the file offset ends where the piece ends. A piece that another run's line
// already follows stays: cutting it would take that line too.
void CutBackPiece(int fd, size_t pieceBytes)
{
    const off_t pieceEnd = ::lseek(fd, 0, SEEK_CUR);
    struct stat status {};
    if (pieceEnd < static_cast<off_t>(pieceBytes) || ::fstat(fd, &status) != 0 || status.st_size != pieceEnd)
        return;
    while (::ftruncate(fd, pieceEnd - static_cast<off_t>(pieceBytes)) != 0 && errno == EINTR) {
    }
}

// Appends the bytes whole or not at all; the caller holds the file's lock. `end` follows
// the write.
bool AppendWhole(int fd, const std::string& bytes, uint64_t& end)
{
    const size_t written = platform::WriteAll(fd, bytes);
    if (written == bytes.size()) {
        end += written;
        return true;
    }
    if (written > 0)
        CutBackPiece(fd, written);
    return false;
}

// The lock that runs sharing a log file take around each append.
void LockForAppend(int fd)
{
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void UnlockAfterAppend(int fd)
{
    while (::flock(fd, LOCK_UN) != 0 && errno == EINTR) {
    }
}

// Far below the size limit a record is appended without the lock: O_APPEND puts each write
// whole at the file's end, and runs sharing the file (started in the same second) cannot
// together fill this much room between one run's look at the size (at most
// Logger::kFileLookIntervalMs before) and its write; if they did, the file would only grow
// past its limit by what they wrote. Near the limit the lock decides which record is the
// file's last.
constexpr uint64_t kRoomForUnlockedAppend = 64 * 1024;

// One write; a piece cut short is cut back under the lock.
bool AppendWithoutLock(int fd, const std::string& bytes)
{
    ssize_t written;
    do {
        written = ::write(fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(bytes.size()))
        return true;
    if (written > 0) {
        LockForAppend(fd);
        CutBackPiece(fd, static_cast<size_t>(written));
        UnlockAfterAppend(fd);
    }
    return false;
}

// Appends the whole line of a record to `line`.
void FormatLine(std::string& line, LogSeverity severity, std::string_view file, std::string_view function,
                int lineNumber, const std::string& text)
{
    line.reserve(line.size() + text.size() + 96);
    AppendRecordStamp(line);
    line += " <";
    line += Logger::SeverityName(severity);
    line += "> ";
    line += file;
    line += "::";
    line += function;
    line += "::";
    AppendNumber(line, lineNumber);
    line += ' ';
    line += text;
    line += '\n';
}

std::string FormatLine(LogSeverity severity, std::string_view file, std::string_view function, int lineNumber,
                       const std::string& text)
{
    std::string line;
    FormatLine(line, severity, file, function, lineNumber, text);
    return line;
}

// The buffers a thread keeps between its records, so that a written record costs no
// allocation: its text and its line. A buffer a long record grew is given back. Once the
// thread's kept objects are destroyed (at its end, or at the process's exit) records
// allocate their own.
thread_local bool t_keptBuffersGone = false;

struct KeptBuffers {
    std::string text;
    std::string line;
    bool lineInUse = false;
    ~KeptBuffers() { t_keptBuffersGone = true; }
};

KeptBuffers* ThreadKeptBuffers()
{
    if (t_keptBuffersGone)
        return nullptr;
    thread_local KeptBuffers kept;
    return &kept;
}

constexpr size_t kKeptBufferCapacity = 4096;

void GiveBack(std::string& buffer, std::string& kept)
{
    buffer.clear();
    if (buffer.capacity() <= kKeptBufferCapacity && buffer.capacity() > kept.capacity())
        kept.swap(buffer);
}

// The thread's kept line while one record's line is built; a record made meanwhile (by a
// look-up the line needs) gets a line of its own.
class LineBuffer {
public:
    LineBuffer() : m_kept(ThreadKeptBuffers())
    {
        if (m_kept && !m_kept->lineInUse) {
            m_kept->lineInUse = true;
            m_line.swap(m_kept->line);
        } else {
            m_kept = nullptr;
        }
    }
    ~LineBuffer()
    {
        if (!m_kept)
            return;
        m_kept->lineInUse = false;
        GiveBack(m_line, m_kept->line);
    }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    std::string& Line() { return m_line; }

private:
    KeptBuffers* m_kept;
    std::string m_line;
};

// The thread's kept text for a record that begins; empty when another record of the thread
// holds it (a value streamed into a record that logs itself).
void TakeKeptText(std::string& text)
{
    if (KeptBuffers* kept = ThreadKeptBuffers())
        text.swap(kept->text);
}

void GiveBackText(std::string& text)
{
    if (KeptBuffers* kept = ThreadKeptBuffers())
        GiveBack(text, kept->text);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// LogRecord

LogRecord::LogRecord(LogSeverity severity, const char* file, const char* function, int line, bool enabled)
    : m_severity(severity), m_line(line), m_enabled(enabled)
{
    if (m_enabled) {
        m_file = BaseNameOf(file, "\\/", t_lastFile);
        m_function = BaseNameOf(function, ":", t_lastFunction);
        TakeKeptText(m_text);
    }
}

LogRecord::LogRecord(LogRecord&& other) noexcept
    : m_severity(other.m_severity), m_text(std::move(other.m_text)), m_file(other.m_file), m_function(other.m_function),
      m_line(other.m_line), m_enabled(other.m_enabled)
{
    other.m_text.clear();
}

LogRecord::~LogRecord()
{
    if (!m_enabled)
        return;
    if (!m_text.empty())
        Logger::GetInstance().Write(*this);
    GiveBackText(m_text);
}

LogRecord& LogRecord::operator<<(int value)
{
    if (m_enabled)
        AppendNumber(m_text, value);
    return *this;
}

LogRecord& LogRecord::operator<<(long value)
{
    if (m_enabled)
        AppendNumber(m_text, value);
    return *this;
}

LogRecord& LogRecord::operator<<(unsigned long value)
{
    if (m_enabled)
        AppendNumber(m_text, value);
    return *this;
}

LogRecord& LogRecord::operator<<(long long value)
{
    if (m_enabled)
        AppendNumber(m_text, value);
    return *this;
}

LogRecord& LogRecord::operator<<(bool value)
{
    if (m_enabled)
        m_text += value ? '1' : '0';
    return *this;
}

LogRecord& LogRecord::operator<<(const char* text)
{
    if (m_enabled && text)
        m_text += text;
    return *this;
}

LogRecord& LogRecord::operator<<(const std::string& text)
{
    if (!m_enabled)
        return *this;
    // Most texts hold no address: they are not copied to be masked.
    if (text.find("://") == std::string::npos) {
        AppendEscaped(m_text, text.data(), text.size());
    } else {
        const std::string masked = MaskAddressCredentials(text);
        AppendEscaped(m_text, masked.data(), masked.size());
    }
    return *this;
}

// The narrow code page is UTF-8 here: a wide text is written as the GUI library's is.
LogRecord& LogRecord::operator<<(const wchar_t* text)
{
    if (m_enabled && text)
        AppendEscapedText(m_text, MaskAddressCredentials(wxString(text)));
    return *this;
}

LogRecord& LogRecord::operator<<(const wxString& text)
{
    if (!m_enabled)
        return *this;
    // Most texts hold no address: they are not copied to be masked.
    if (text.find(wxS("://")) == wxString::npos)
        AppendEscapedText(m_text, text);
    else
        AppendEscapedText(m_text, MaskAddressCredentials(text));
    return *this;
}

namespace {

// Masks the user information of every "scheme://user:password@host" in the text.
template <typename Text>
Text MaskCredentialsIn(Text text, const Text& separator, const Text& mask)
{
    for (size_t scheme = text.find(separator); scheme != Text::npos; scheme = text.find(separator, scheme + 1)) {
        const size_t start = scheme + separator.length();
        size_t end = start;
        while (end < text.length()) {
            const auto c = text[end];
            if (c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '\r' ||
                c == '\n' || c == '<' || c == '>')
                break;
            ++end;
        }
        const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
        if (at == Text::npos || at < start || at >= end)
            continue;
        // "user:password": the password goes; a user information without a colon is a
        // token of its own and goes whole.
        const size_t colon = text.find(':', start);
        const size_t secret = colon != Text::npos && colon < at ? colon + 1 : start;
        text.replace(secret, at - secret, mask);
    }
    return text;
}

}  // namespace

std::string MaskAddressCredentials(const std::string& text)
{
    if (text.find("://") == std::string::npos)
        return text;
    return MaskCredentialsIn<std::string>(text, "://", "****");
}

wxString MaskAddressCredentials(const wxString& text)
{
    if (text.find(wxS("://")) == wxString::npos)
        return text;
    return MaskCredentialsIn<wxString>(text, wxS("://"), wxS("****"));
}

LogRecord MakeLogRecord(LogSeverity severity, const char* file, const char* function, int line)
{
    if (t_buildingLogger)
        return LogRecord(severity, file, function, line, false);
    const Logger& logger = Logger::GetInstance();
    const bool enabled = static_cast<int32_t>(severity) >= static_cast<int32_t>(logger.GetThreshold());
    return LogRecord(severity, file, function, line, enabled);
}

// ---------------------------------------------------------------------------------------
// Logger

Logger& Logger::GetInstance()
{
    // Never destroyed: threads that are still running while the process exits may keep
    // logging. The exit guard below runs the cleanup once during normal exit.
    static Logger* const instance = new Logger();
    struct ExitCleanup {
        ~ExitCleanup()
        {
            std::lock_guard<std::mutex> lock(instance->m_writeMutex);
            instance->CleanupOldLogFiles(instance->m_logFolder);
        }
    };
    static ExitCleanup exitCleanup;
    return *instance;
}

Logger::Logger()
{
    struct BuildingFlag {
        BuildingFlag() { t_buildingLogger = true; }
        ~BuildingFlag() { t_buildingLogger = false; }
    } building;

    m_startStamp = FormatTime(ReadLocalTime(), "%Y_%m_%d_%H_%M_%S");
    m_logFolder = GetUserDataSubFolder("Logs");

    wxString configFolder;
    {
        std::lock_guard<std::mutex> lock(ConfigFolderMutex());
        configFolder = ConfigFolderOverride();
    }
    if (configFolder.empty())
        configFolder = GetExecutableFolder();
    else if (!configFolder.EndsWith("/"))
        configFolder += "/";
    const wxString configPath = configFolder + "logconfig.json";

    std::error_code ec;
    const bool exists = std::filesystem::exists(std::filesystem::path(std::string(configPath.utf8_str())), ec);
    if (!exists || !LoadConfig(configPath)) {
        ApplyDefaultConfig();
        // Said in the first line written: the logger cannot log while it is being built.
        if (exists)
            m_pendingNotice = "The log settings " + std::string(configPath.utf8_str()) +
                              " could not be used (unreadable or not a JSON object); the defaults apply";
    }
}

Logger::~Logger() = default;

void Logger::SetConfigFolderForTesting(const wxString& folder)
{
    std::lock_guard<std::mutex> lock(ConfigFolderMutex());
    ConfigFolderOverride() = folder;
}

void Logger::SetFileLookIntervalForTesting(int64_t intervalMs)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    m_fileLookIntervalMs = intervalMs;
}

void Logger::LookAtTheFileOnTheNextRecordForTesting()
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    m_lastLookMs = kNeverLooked;
}

LogSeverity Logger::SeverityFromName(const std::string& name)
{
    // Never destroyed, as the logger itself: threads may log while the process exits.
    static const auto* const table = new std::map<std::string, LogSeverity>{
        {"Trace", LogSeverity::Trace},     {"Info", LogSeverity::Info},   {"Debug", LogSeverity::Debug},
        {"Warning", LogSeverity::Warning}, {"Error", LogSeverity::Error}, {"Critical", LogSeverity::Critical},
        {"Fatal", LogSeverity::Fatal},
    };
    const auto found = table->find(name);
    return found == table->end() ? LogSeverity::Debug : found->second;
}

const std::string& Logger::SeverityName(LogSeverity severity)
{
    // Every record names its level: a look-up by index.
    static const auto* const names = new std::array<std::string, 7>{
        "Trace", "Info", "Debug", "Warning", "Error", "Critical", "Fatal",
    };
    const auto index = static_cast<int32_t>(severity);
    return index >= 0 && index < static_cast<int32_t>(names->size()) ? (*names)[index] : (*names)[2];
}

bool Logger::LoadConfig(const wxString& path)
{
    Json::Value parsed;
    if (JsonUtil::ReadJson(path, parsed) != JsonUtil::Success || !parsed.isObject())
        return false;
    const Json::Value& root = parsed;

    // A key whose value has the wrong type (a text for a size, a negative size) keeps
    // its default; the other keys still apply.
    const Json::Value& fileSize = root["maxLogFileSize"];
    const Json::Value& name = root["logFileName"];
    const Json::Value& level = root["logSeverityLevel"];
    const Json::Value& totalSize = root["maxTotalLogFilesSize"];
    const Json::Value& retained = root["maxTotalLogFilesRetained"];
    // "isConsoleLoggingOn" and "isFileLoggingOn" are accepted and have no effect:
    // there is no console, and file output is always on.

    m_maxLogFileSize = fileSize.isUInt64() ? fileSize.asUInt64() : 10485760;
    m_logFileName = name.isString() && IsSafeLogFileName(name.asString()) ? name.asString() : "VYX";
    m_threshold = level.isString() ? SeverityFromName(level.asString()) : LogSeverity::Trace;
    m_maxTotalLogFilesSize = totalSize.isUInt64() ? totalSize.asUInt64() : 104857600;
    m_maxTotalLogFilesRetained = retained.isUInt() ? retained.asUInt() : 10;
    m_currentFilePath = MakeLogFilePath(m_logFileName, m_currentIndex);
    m_currentFileName = std::string(m_currentFilePath.utf8_str());
    m_configLoaded = true;
    return true;
}

void Logger::ApplyDefaultConfig()
{
    m_threshold = LogSeverity::Trace;
    m_logFileName = "VYX";
    m_currentFilePath = MakeLogFilePath(m_logFileName, m_currentIndex);
    m_currentFileName = std::string(m_currentFilePath.utf8_str());
}

wxString Logger::MakeLogFilePath(const std::string& name, int index) const
{
    char number[16];
    std::snprintf(number, sizeof number, "%05d", index);
    return m_logFolder + wxString::FromUTF8(name + "_" + m_startStamp + "_" + number + ".log");
}

wxString Logger::GetCurrentLogFilePath() const
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    return m_currentFilePath;
}

void Logger::Write(const LogRecord& record)
{
    if (!record.IsEnabled() || record.GetText().empty())
        return;

    LineBuffer buffer;
    std::string& line = buffer.Line();
    FormatLine(line, record.GetSeverity(), record.GetSourceFileName(), record.GetFunctionName(), record.GetLine(),
               record.GetText());

    std::lock_guard<std::mutex> lock(m_writeMutex);
    // Two runs started in the same second write the same files, so near the limit the
    // file's end is asked of the file system under its lock before each append: a file that
    // another run already took past the limit is left to it, and this record begins the
    // next one.
    int fd = -1;
    uint64_t end = 0;
    bool locked = false;
    const bool nothingHeldBack = m_pendingNotice.empty() && m_lostRecords == 0;
    enum class Look { Usable, Removed, Failed };
    const int64_t now = MonotonicMilliseconds();
    // The open file's size into `end`; a file that failed or is no longer ours alone (removed,
    // or given a second name) is closed (and its lock goes with it).
    const auto lookAtFile = [&](int attempt) {
        struct stat status {};
        if (::fstat(fd, &status) != 0) {
            CloseCurrentFile();
            fd = -1;
            return Look::Failed;
        }
        if (status.st_nlink != 1 && attempt < kMaxFullFilesSkipped) {
            // The record goes into a new file under the name.
            CloseCurrentFile();
            return Look::Removed;
        }
        end = static_cast<uint64_t>(status.st_size);
        m_lastLookMs = now;
        return Look::Usable;
    };
    for (int attempt = 0;; ++attempt) {
        locked = false;
        fd = OpenCurrentFile();
        if (fd < 0)
            break;
        // Between looks the file's end is what the last look found plus what this run
        // appended since.
        Look look = Look::Usable;
        if (now - m_lastLookMs >= m_fileLookIntervalMs)
            look = lookAtFile(attempt);
        else
            end = m_knownEnd;
        if (look == Look::Usable && nothingHeldBack && m_maxLogFileSize >= kRoomForUnlockedAppend &&
            end + line.size() <= m_maxLogFileSize - kRoomForUnlockedAppend)
            break;
        if (look == Look::Usable) {
            LockForAppend(fd);
            locked = true;
            look = lookAtFile(attempt);  // again, under the lock
        }
        if (look == Look::Failed)
            break;
        if (look == Look::Removed)
            continue;
        if (end <= m_maxLogFileSize || attempt >= kMaxFullFilesSkipped)
            break;
        CloseCurrentFile();
        AdvanceToNextFile();
    }

    uint64_t position = UINT64_MAX;  // a lost record counts as past any limit
    bool written = false;
    if (fd >= 0 && !locked) {
        written = AppendWithoutLock(fd, line);
        position = end + line.size();
    } else if (fd >= 0) {
        // What could not be written before comes first, once there is room again.
        bool pendingWritten = true;
        if (!m_pendingNotice.empty()) {
            pendingWritten =
                AppendWhole(fd, FormatLine(LogSeverity::Warning, "Logger.cpp", "Logger", 0, m_pendingNotice), end);
            if (pendingWritten)
                m_pendingNotice.clear();
        }
        if (pendingWritten && m_lostRecords > 0) {
            std::string lost;
            AppendNumber(lost, m_lostRecords);
            lost += m_lostRecords == 1 ? " log record was lost" : " log records were lost";
            lost += ": the log file could not be written (disk full?)";
            pendingWritten = AppendWhole(fd, FormatLine(LogSeverity::Error, "Logger.cpp", "Write", 0, lost), end);
            if (pendingWritten)
                m_lostRecords = 0;
        }
        written = pendingWritten && AppendWhole(fd, line, end);
        position = end;
        UnlockAfterAppend(fd);
    }
    if (!written)
        ++m_lostRecords;
    else
        m_knownEnd = position;
    if (position > m_maxLogFileSize) {
        CloseCurrentFile();
        AdvanceToNextFile();
    }
}

int Logger::OpenCurrentFile()
{
    // The name changes only in AdvanceToNextFile, which closes the file first: a record
    // compares no paths.
    if (m_fd >= 0 && m_fdOwner != platform::CurrentProcessId())
        CloseCurrentFile();
    if (m_fd >= 0)
        return m_fd;
    // Only ever a file of ours alone: a link planted at the name (symbolic, or a hard link
    // renamed over the file) goes and a new file is made.
    const int fd = platform::OpenOwnFileToAppend(m_currentFileName, 0644);
    if (fd >= 0) {
        m_fd = fd;
        m_openFileName = m_currentFileName;
        m_fdOwner = platform::CurrentProcessId();
        m_lastLookMs = kNeverLooked;  // its size is read before the first append
    }
    return fd;
}

void Logger::CloseCurrentFile()
{
    if (m_fd < 0)
        return;
    // A child made by fork shares the parent's open file and its lock: it lets go of its
    // copy only, and opens the file anew.
    if (m_fdOwner == platform::CurrentProcessId())
        UnlockAfterAppend(m_fd);
    ::close(m_fd);
    m_fd = -1;
    m_openFileName.clear();
}

void Logger::AdvanceToNextFile()
{
    CloseCurrentFile();
    ++m_currentIndex;
    m_currentFilePath = MakeLogFilePath(m_logFileName, m_currentIndex);
    m_currentFileName = std::string(m_currentFilePath.utf8_str());
}

Logger::LogFileInfo Logger::ParseLogFileName(const wxString& fileName)
{
    LogFileInfo info;
    std::string name(fileName.utf8_str());
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);

    const bool hasLogExtension = name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0;
    const size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);

    // <name>_<stamp>_<index>: the index after the last "_", the stamp the 19 characters
    // before it, and at least the "_" that ends the name in front of the stamp.
    const size_t lastUnderscore = stem.find_last_of('_');
    if (lastUnderscore == std::string::npos)
        return info;
    const std::string indexText = stem.substr(lastUnderscore + 1);
    bool indexValid = !indexText.empty();
    uint64_t index = 0;
    if (indexValid) {
        const auto parsed = std::from_chars(indexText.data(), indexText.data() + indexText.size(), index);
        indexValid = parsed.ec == std::errc() && parsed.ptr == indexText.data() + indexText.size();
    }
    info.index = indexValid ? index : 0;

    const std::string front = stem.substr(0, lastUnderscore);
    if (front.size() >= 20 && front[front.size() - 20] == '_')
        info.stamp = ParseStamp(front.substr(front.size() - 19));
    info.valid = hasLogExtension && indexValid && info.stamp >= 0;
    return info;
}

bool Logger::IsNewerLogFile(const wxString& path1, const wxString& path2)
{
    const LogFileInfo a = ParseLogFileName(path1);
    const LogFileInfo b = ParseLogFileName(path2);
    if (a.stamp != b.stamp)
        return a.stamp > b.stamp;
    return a.index > b.index;
}

void Logger::CleanupOldLogFiles(const wxString& folder) const
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root(std::string(folder.utf8_str()));
    if (!fs::is_directory(root, ec))
        return;

    // Only our own files: regular files directly in the folder that carry the log file
    // pattern. Sub-folders and other files in "Logs" are never counted or touched.
    std::vector<LogFileEntry> files;
    fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || it->is_symlink(entryError))
            continue;
        LogFileEntry entry;
        entry.path = it->path();
        entry.info = ParseLogFileName(wxString::FromUTF8(entry.path.filename().string()));
        if (!entry.info.valid)
            continue;
        const uintmax_t size = it->file_size(entryError);
        entry.size = entryError ? 0 : static_cast<uint64_t>(size);
        const std::string& full = entry.path.native();
        entry.runKey = full.substr(0, full.find_last_of('_'));
        files.push_back(std::move(entry));
    }
    std::sort(files.begin(), files.end(), EntryIsNewer);

    size_t keep = files.size();  // number of files that survive
    uint64_t total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        total += files[i].size;
        if (total >= m_maxTotalLogFilesSize || i >= m_maxTotalLogFilesRetained) {
            keep = i + 1;
            // The rest of that file's run survives with it.
            while (keep < files.size() && files[keep].runKey == files[i].runKey)
                ++keep;
            break;
        }
    }
    for (size_t i = keep; i < files.size(); ++i) {
        std::error_code removeError;
        fs::remove(files[i].path, removeError);  // failures are ignored
    }
}
