/*
 * Answers questions about the pretended machine from a JSON facts file in the root folder, falling
 * back to the built-in defaults and, for the language, to the environment. CurrentFacts caches the
 * parsed file and parses it again only when its path, size or modification time changes, so
 * callers may ask often. SetFact rewrites the file under a file lock, and the next read sees the
 * change through the new size or time. The typed helpers turn a fact's JSON value into text, a
 * number or a flag, using their fallback when no usable value is found.
 */
#include "platform/Facts.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include <json/reader.h>
#include <json/writer.h>

#include "platform/Files.h"
#include "platform/Root.h"

namespace platform {
namespace {

wxString FactsFile()
{
    return RootFolder() + "/facts.json";
}

const Json::Value& Defaults()
{
    // Built once, on first use; a key in the facts file always wins over these.
    static const Json::Value defaults = [] {
        Json::Value d(Json::objectValue);
        d["windows_major"] = 10;
        d["windows_minor"] = 0;
        d["windows_build"] = 19045;
        d["windows_edition"] = "workstation";
        d["is_admin"] = true;
        d["user_name"] = "user";
        d["computer_name"] = "ZARNU-PC";
        d["screen_width"] = 1920;
        d["screen_height"] = 1080;
        Json::Value drive(Json::objectValue);
        drive["letter"] = "C";
        drive["type"] = "fixed";
        drive["bus"] = "sata";
        drive["free_bytes"] = Json::Value::Int64(256LL * 1024 * 1024 * 1024);
        d["drives"].append(drive);
        return d;
    }();
    return defaults;
}

// The parsed facts file, re-read only when its modification time or size changes.
Json::Value CurrentFacts()
{
    static std::mutex mutex;
    static Json::Value cached(Json::objectValue);
    static struct timespec cachedTime {
    };
    static off_t cachedSize = -1;
    static std::string cachedPath;

    const std::string path(FactsFile().utf8_str());
    struct stat st {};
    std::lock_guard<std::mutex> lock(mutex);
    // A missing path empties the cache and sets cachedSize to -1, which no real size equals, so
    // the file is parsed as soon as it appears.
    if (::stat(path.c_str(), &st) != 0) {
        cached = Json::Value(Json::objectValue);
        cachedSize = -1;
        cachedPath = path;
        return cached;
    }
    // Same path, size and nanosecond modification time: the cached value is reused without reading
    // the file.
    if (path == cachedPath && st.st_size == cachedSize && st.st_mtim.tv_sec == cachedTime.tv_sec &&
        st.st_mtim.tv_nsec == cachedTime.tv_nsec)
        return cached;
    std::string text;
    Json::Value parsed;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // An unreadable, malformed or non-object file counts as empty and is cached under this stat,
    // so it is not parsed again until it changes.
    if (ReadWholeFile(FactsFile(), text) && reader->parse(text.data(), text.data() + text.size(), &parsed, &errors) &&
        parsed.isObject())
        cached = parsed;
    else
        cached = Json::Value(Json::objectValue);
    cachedPath = path;
    cachedSize = st.st_size;
    cachedTime = st.st_mtim;
    // Returned by value, so the caller keeps its copy after the lock is released.
    return cached;
}

}  // namespace

std::string EnvironmentLanguage()
{
    // The variables in the order the C library consults them for messages; the first
    // one set decides, as it does for every other program of the session.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string locale(value);
        // Cuts the codeset and the modifier, e.g. "de_DE.UTF-8" gives "de_DE" and "sr_RS@latin"
        // gives "sr_RS".
        locale = locale.substr(0, locale.find_first_of(".@"));
        // C, POSIX or a bare codeset ends the search instead of trying the next variable, since
        // the first set variable decides.
        if (locale.empty() || locale == "C" || locale == "POSIX")
            break;
        return locale;
    }
    return "en_US";
}

Json::Value Fact(const std::string& key)
{
    // The facts file first, then the environment language, then the defaults; a key found nowhere
    // gives a null value.
    const Json::Value facts = CurrentFacts();
    if (facts.isMember(key))
        return facts[key];
    if (key == "system_language")
        return Json::Value(EnvironmentLanguage());
    if (Defaults().isMember(key))
        return Defaults()[key];
    return Json::Value();
}

std::string FactText(const std::string& key, const std::string& fallback)
{
    const Json::Value v = Fact(key);
    if (v.isString())
        return v.asString();
    // Numbers and booleans become their JSON text, e.g. 10 gives "10" and true gives "true".
    if (v.isNumeric() || v.isBool())
        return v.asString();
    return fallback;
}

long long FactNumber(const std::string& key, long long fallback)
{
    const Json::Value v = Fact(key);
    if (v.isIntegral())
        return v.asInt64();
    // A double is truncated toward zero, e.g. 2.9 gives 2.
    if (v.isDouble())
        return static_cast<long long>(v.asDouble());
    if (v.isString()) {
        try {
            // stoll takes a leading number and ignores the rest, so "12px" gives 12; text without
            // a number, or out of range, throws and yields the fallback.
            return std::stoll(v.asString());
        } catch (...) {
            return fallback;
        }
    }
    return fallback;
}

bool FactBool(const std::string& key, bool fallback)
{
    const Json::Value v = Fact(key);
    if (v.isBool())
        return v.asBool();
    if (v.isIntegral())
        return v.asInt64() != 0;
    // Among strings only "true" and "1" count as true.
    if (v.isString())
        return v.asString() == "true" || v.asString() == "1";
    return fallback;
}

bool SetFact(const std::string& key, const Json::Value& value)
{
    // Held for the whole read, change and write, so two processes setting facts do not lose each
    // other's keys; the file itself is read, not the cache.
    FileLock lock(RootFolder() + "/facts.lock");
    std::string text;
    Json::Value facts(Json::objectValue);
    if (ReadWholeFile(FactsFile(), text)) {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        Json::Value parsed;
        // An unparsable file is replaced by one that holds only the new key.
        if (reader->parse(text.data(), text.data() + text.size(), &parsed, &errors) && parsed.isObject())
            facts = parsed;
    }
    facts[key] = value;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return AtomicWriteFile(FactsFile(), Json::writeString(writer, facts) + "\n");
}

WindowsVersion GetWindowsVersion()
{
    WindowsVersion v;
    // The defaults hold these keys, so these fallbacks apply only when the stored value has an
    // unusable type.
    v.major = static_cast<unsigned>(FactNumber("windows_major", 10));
    v.minor = static_cast<unsigned>(FactNumber("windows_minor", 0));
    v.build = static_cast<unsigned>(FactNumber("windows_build", 19045));
    return v;
}

bool IsWorkstation()
{
    return FactText("windows_edition", "workstation") == "workstation";
}
bool IsUserAdministrator()
{
    return FactBool("is_admin", true);
}
std::string UserName()
{
    return FactText("user_name", "user");
}
std::string ComputerName()
{
    return FactText("computer_name", "ZARNU-PC");
}

}  // namespace platform
