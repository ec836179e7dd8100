#pragma once
// The main program's one logging facility.
//
//   VYX_LOG(Error) << "Failed to open " << path;
//
// MakeLogRecord returns a record; values streamed into it are formatted on the caller's
// thread, and the record appends its line to the run's current log file when it is
// destroyed at the end of the statement. Records below the configured level cost only
// the level test. Any thread may log.
#include <cstdint>
#include <mutex>
#include <limits>
#include <string>
#include <string_view>
#include <sys/types.h>

#include <wx/string.h>

// The number orders the levels; "Info" ranks below "Debug".
enum class LogSeverity : int32_t {
    Trace = 0,
    Info = 1,
    Debug = 2,
    Warning = 3,
    Error = 4,
    Critical = 5,
    Fatal = 6,
};

class LogRecord {
public:
    LogRecord(LogSeverity severity, const char* file, const char* function, int line, bool enabled);
    LogRecord(LogRecord&& other) noexcept;
    LogRecord& operator=(LogRecord&&) = delete;
    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;
    ~LogRecord();  // writes the line

    // Each appends only when the record is enabled. There are deliberately no
    // floating-point or other integer overloads: callers convert first. Strings are
    // values that may come from outside: their control characters (CR, LF, ...) are
    // written escaped ("\n", "\x1B", "\u2028"), so a value never begins a log line of
    // its own. C texts are the program's own literals and go in as they are.
    LogRecord& operator<<(int value);
    LogRecord& operator<<(long value);
    LogRecord& operator<<(unsigned long value);
    LogRecord& operator<<(long long value);
    LogRecord& operator<<(bool value);               // "1" or "0"
    LogRecord& operator<<(const char* text);         // bytes as they are
    LogRecord& operator<<(const std::string& text);  // bytes, length-counted, escaped
    LogRecord& operator<<(const wchar_t* text);      // narrow (ANSI) code page, escaped
    LogRecord& operator<<(const wxString& text);     // UTF-8, escaped

    bool IsEnabled() const { return m_enabled; }
    LogSeverity GetSeverity() const { return m_severity; }
    const std::string& GetText() const { return m_text; }
    std::string_view GetSourceFileName() const { return m_file; }
    std::string_view GetFunctionName() const { return m_function; }
    int GetLine() const { return m_line; }

private:
    LogSeverity m_severity;
    std::string m_text;
    std::string_view m_file;      // base name of the source path (in the literal)
    std::string_view m_function;  // part after the last ':' (in the literal)
    int m_line;
    bool m_enabled;
};

// severity, __FILE__, the function name, __LINE__. The first call creates the Logger.
LogRecord MakeLogRecord(LogSeverity severity, const char* file, const char* function, int line);

// The text with the user information of every address in it masked
// ("https://user:****@host", "https://****@host"); records mask what is streamed into them.
std::string MaskAddressCredentials(const std::string& text);
wxString MaskAddressCredentials(const wxString& text);

// VYX_LOG(Trace|Info|Debug|Warning|Error|Critical|Fatal) << ...;
#define VYX_LOG(severity) ::MakeLogRecord(::LogSeverity::severity, __FILE__, __FUNCTION__, __LINE__)
// For a severity held in a variable.
#define VYX_LOG_AT(severityValue) ::MakeLogRecord((severityValue), __FILE__, __FUNCTION__, __LINE__)

class Logger {
public:
    static Logger& GetInstance();

    // Unknown names give Debug; names compare with case.
    static LogSeverity SeverityFromName(const std::string& name);
    // Unknown numbers give "Debug".
    static const std::string& SeverityName(LogSeverity severity);

    // Parts of a log file name <name>_<YYYY_MM_DD_HH_MM_SS>_<index>.log. The stamp is
    // read from the end of the name, so a name that itself holds "_" still parses.
    struct LogFileInfo {
        int64_t stamp = -1;  // YYYYMMDDhhmmss as a number; -1 when there is no valid stamp
        uint64_t index = 0;  // 0 when it does not parse
        bool valid = false;  // the whole name follows the pattern (a log file of ours)
    };
    static LogFileInfo ParseLogFileName(const wxString& fileName);
    // Sort order of the cleanup: later stamp first, then higher index.
    static bool IsNewerLogFile(const wxString& path1, const wxString& path2);

    // Deletes old log files of the folder within the size and count budgets. Only
    // regular files directly in the folder whose names follow the log file pattern
    // are counted or deleted. Runs when the logger is destroyed at exit.
    void CleanupOldLogFiles(const wxString& folder) const;

    wxString MakeLogFilePath(const std::string& name, int index) const;

    LogSeverity GetThreshold() const { return m_threshold; }
    uint64_t GetMaxLogFileSize() const { return m_maxLogFileSize; }
    uint64_t GetMaxTotalLogFilesSize() const { return m_maxTotalLogFilesSize; }
    uint32_t GetMaxTotalLogFilesRetained() const { return m_maxTotalLogFilesRetained; }
    const std::string& GetLogFileName() const { return m_logFileName; }
    const std::string& GetStartStamp() const { return m_startStamp; }
    const wxString& GetLogFolder() const { return m_logFolder; }
    wxString GetCurrentLogFilePath() const;
    bool IsConfigLoaded() const { return m_configLoaded; }

    // Tests only: the folder in which "logconfig.json" is looked for (default: the
    // executable's folder). Must be set before the first record of the process.
    static void SetConfigFolderForTesting(const wxString& folder);

    // Tests only: how long records go without a look at the open file, and a look by the
    // next record whatever the time (so a test never depends on how fast it runs).
    void SetFileLookIntervalForTesting(int64_t intervalMs);
    void LookAtTheFileOnTheNextRecordForTesting();

    // Writes a finished record's line (called by ~LogRecord).
    void Write(const LogRecord& record);

    // How often the open file is looked at (its size, whether it is still the file under
    // its name with no other name). A file removed, or replaced, under the running program is
    // noticed by the first record this long after the change; the records before it go to
    // the file that was removed. Looking at every record cost a third of the record.
    static constexpr int64_t kFileLookIntervalMs = 100;

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    Logger();
    ~Logger();

    bool LoadConfig(const wxString& path);
    void ApplyDefaultConfig();
    void AdvanceToNextFile();  // the next index's file becomes the current one
    // The current file stays open between records. It is only ever a regular file of this
    // user with one name: a link at the path is removed, never followed. A new path, a
    // file removed under it (or given another name) and a forked child open it anew.
    int OpenCurrentFile();
    void CloseCurrentFile();

    // Files that other runs already filled past the limit are passed over, a bounded
    // number per record.
    static constexpr int kMaxFullFilesSkipped = 64;

    std::string m_startStamp;
    wxString m_logFolder;  // ends with a separator
    LogSeverity m_threshold = LogSeverity::Trace;
    uint64_t m_maxLogFileSize = 10485760;
    uint64_t m_maxTotalLogFilesSize = 104857600;
    uint32_t m_maxTotalLogFilesRetained = 10;
    std::string m_logFileName = "VYX";
    bool m_configLoaded = false;

    mutable std::mutex m_writeMutex;  // one write (and rotation) at a time
    int m_currentIndex = 0;
    wxString m_currentFilePath;
    std::string m_currentFileName;  // the same path as the file system takes it
    int m_fd = -1;                  // the open current file; -1 when none is open
    std::string m_openFileName;     // the path m_fd was opened under
    pid_t m_fdOwner = -1;           // the process that opened it
    static constexpr int64_t kNeverLooked = std::numeric_limits<int64_t>::min() / 2;
    int64_t m_lastLookMs = kNeverLooked;  // monotonic time of the last look at the open file
    int64_t m_fileLookIntervalMs = kFileLookIntervalMs;
    uint64_t m_knownEnd = 0;  // its size then, plus what this run appended since
    // Records that could not be written (a full disk): one line says how many, once
    // writing works again.
    uint64_t m_lostRecords = 0;
    std::string m_pendingNotice;  // said before the next record (a settings problem)
};
