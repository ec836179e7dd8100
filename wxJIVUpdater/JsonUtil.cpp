#include "JsonUtil.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include "Logger.h"
#include "platform/Files.h"
#include "platform/Text.h"

// Failures are logged only after the file lock is released: the first record of the
// process builds the logger, which reads its own configuration through ReadJson.
namespace {

std::mutex& FileMutex()
{
    static std::mutex mutex;
    return mutex;
}

int ParseQuietly(const std::string& text, Json::Value& root)
{
    // A failed parse leaves the caller's value as it was.
    try {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        Json::Value parsed;
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors))
            return JsonUtil::ParseFailed;
        root.swap(parsed);
        return JsonUtil::Success;
    } catch (...) {  // jsoncpp throws when nesting exceeds its stack limit
        return JsonUtil::ParseFailed;
    }
}

void LogParseFailure(const std::string& text)
{
    MakeLogRecord(LogSeverity::Error, __FILE__, "JsonUtil::ParseJson", __LINE__)
        << "Can not parse JSON contents: " << text;
}

enum class ReadOutcome { Ok, OpenFailed, ReadFailed };

ReadOutcome ReadFileBytes(const wxString& path, std::string& bytes)
{
    bytes.clear();
    const int fd = ::open(path.utf8_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ReadOutcome::OpenFailed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // Windows cannot open a folder as a file
        ::close(fd);
        return ReadOutcome::OpenFailed;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return ReadOutcome::ReadFailed;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return ReadOutcome::Ok;
}

bool IsWritableFolder(const std::string& folder)
{
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Whether the file could be opened for writing: its folder exists and takes files, and
// the file itself, when present, is a writable file and not a folder.
bool CanOpenForWriting(const wxString& path)
{
    const std::string target(path.utf8_str());
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    if (!IsWritableFolder(folder))
        return false;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
        return errno == ENOENT;
    return !S_ISDIR(st.st_mode) && ::access(target.c_str(), W_OK) == 0;
}

}  // namespace

int JsonUtil::ParseJson(const std::string& text, Json::Value& root)
{
    const int result = ParseQuietly(text, root);
    if (result != Success)
        LogParseFailure(text);
    return result;
}

int JsonUtil::ParseJsonQuietly(const std::string& text, Json::Value& root)
{
    return ParseQuietly(text, root);
}

int JsonUtil::ParseJsonText(const wxString& text, Json::Value& root)
{
    return ParseJson(platform::ToAnsi(text), root);
}

int JsonUtil::ReadJson(const wxString& path, Json::Value& root)
{
    int result = Success;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(FileMutex());
        std::string bytes;
        const ReadOutcome outcome = ReadFileBytes(path, bytes);
        if (outcome == ReadOutcome::OpenFailed)
            result = OpenFailed;
        else if (outcome == ReadOutcome::ReadFailed || !platform::IsValidUtf8(bytes))
            result = ReadFailed;
        else {
            // A byte-order mark has no place in the narrow code page: the whole text
            // converts to nothing, as on the system the file format comes from.
            if (bytes.compare(0, 3, "\xEF\xBB\xBF") != 0)
                text = std::move(bytes);
            result = ParseQuietly(text, root);
        }
    }
    switch (result) {
    case OpenFailed: VYX_LOG(Critical) << "Failed to open " << path; break;
    case ReadFailed: VYX_LOG(Critical) << "Can not read data from the file: " << path; break;
    case ParseFailed: LogParseFailure(text); break;
    default: break;
    }
    return result;
}

int JsonUtil::WriteJson(const wxString& path, const Json::Value& value)
{
    int result = Success;
    {
        std::lock_guard<std::mutex> lock(FileMutex());
        std::string text;
        try {
            Json::StreamWriterBuilder builder;
            text = Json::writeString(builder, value);
        } catch (const std::exception&) {
            result = WriteFailed;
        }
        if (result == Success) {
            if (!CanOpenForWriting(path))
                result = OpenFailed;
            else if (!platform::AtomicWriteFile(path, text))  // the old file stays on failure
                result = WriteFailed;
        }
    }
    if (result == OpenFailed)
        VYX_LOG(Critical) << "Failed to open " << path;
    else if (result == WriteFailed)
        VYX_LOG(Critical) << "Failed to write data into  " << path;
    return result;
}
