// Stand-in of the release-service interface library "NurvInterface.dll".
//
// It answers from <root>/nurv/records.json, or, when that file names a "service" URL,
// from a records document fetched over loopback HTTP. Every call is written to the
// platform journal (kind "nurv_call", one JSON object per call) so tests can pin what
// the program asked. Records file:
//
//   {
//     "service": "http://127.0.0.1:<port>/nurv/records.json",   optional; a "{product}"
//                in it is replaced by the product id (one document per product)
//     "environment": 0,                                          GetCurrentEnvironment
//     "proxy": {"host": "...", "user": "...", "password": "..."},
//     "fail_next": 2, "fail_status": 7,     the next 2 calls fail with status 7
//     "query_limit_ms": 10000,              how long one query of the service may take
//     "products": {
//       "10000872": [ {record}, ... ],
//       "1234": {"status": 5},              this product always fails with 5
//       "5678": {"fail_next": 1, "records": [ ... ]}
//     }
//   }
//
// Record: "version", "name", "info", "settings", "config_url", "md5", "size",
// "urls" (list). A missing text is given as ""; a JSON null as a null pointer.
// A product without an entry answers status 0 with no records.
//
// Variants built with NURV_WITHOUT_<export> lack that export.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "NurvInterfaceApi.h"
#include "platform/FileIdentity.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Root.h"

#define NURV_API extern "C" __attribute__((visibility("default")))

namespace {

// Failure statuses of this stand-in (0 is success).
constexpr int kStatusForcedFailure = 1;   // default of "fail_next"
constexpr int kStatusNoRecords = 2;       // records file missing or unreadable
constexpr int kStatusServiceError = 3;    // the service answered, but not 200 with JSON
constexpr int kStatusUnreachable = 4;     // the service could not be reached
constexpr int kStatusBadArguments = 5;    // null out pointers
constexpr int kStatusBadRecords = 6;      // the records document has the wrong shape

std::mutex g_liveMutex;
std::map<UpdateInfo**, int> g_live;  // arrays handed out and not yet freed, with their counts

wxString RecordsFolder() { return platform::RootFolder() + "/nurv"; }
wxString RecordsFile() { return RecordsFolder() + "/records.json"; }

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

void AppendJsonText(std::string& out, const char* begin, const char* end)
{
    static constexpr auto kEscaped = [] {
        std::array<bool, 256> escaped{};
        for (int c = 0; c < 0x20; ++c)
            escaped[c] = true;
        escaped['"'] = escaped['\\'] = true;
        return escaped;
    }();
    out += '"';
    const char* start = begin;
    for (const char* p = begin; p != end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!kEscaped[c])
            continue;
        out.append(start, static_cast<size_t>(p - start));
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        }
        }
        start = p + 1;
    }
    out.append(start, static_cast<size_t>(end - start));
    out += '"';
}

// Compact JSON of a call record, texts as they are (UTF-8), members in the record's order.
void AppendJson(std::string& out, const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue: out += "null"; break;
    case Json::intValue: out += std::to_string(value.asLargestInt()); break;
    case Json::uintValue: out += std::to_string(value.asLargestUInt()); break;
    case Json::realValue: out += Json::valueToString(value.asDouble()); break;
    case Json::booleanValue: out += value.asBool() ? "true" : "false"; break;
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        AppendJsonText(out, begin, end);
        break;
    }
    case Json::arrayValue: {
        out += '[';
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            if (i > 0)
                out += ',';
            AppendJson(out, value[i]);
        }
        out += ']';
        break;
    }
    case Json::objectValue: {
        out += '{';
        bool first = true;
        for (auto member = value.begin(); member != value.end(); ++member) {
            if (!first)
                out += ',';
            first = false;
            const char* end = nullptr;
            const char* name = member.memberName(&end);
            AppendJsonText(out, name, end);
            out += ':';
            AppendJson(out, *member);
        }
        out += '}';
        break;
    }
    }
}

// The program asks once per catalogue product, and each call is journalled with the query
// text it was given: the record is written compactly by hand, not by the general writer,
// which costs more than the rest of the call.
void JournalCall(const Json::Value& call)
{
    std::string text;
    text.reserve(2048);
    AppendJson(text, call);
    platform::Journal("nurv_call", text);
}

bool ParseJson(const std::string& bytes, Json::Value& value)
{
    // One document per query: the reader (whose settings cost more to make than a small
    // document to read) is made once per thread, as a reader keeps state while it parses.
    thread_local const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string errors;
    return reader->parse(bytes.data(), bytes.data() + bytes.size(), &value, &errors) && value.isObject();
}

bool ReadRecordsFile(Json::Value& records)
{
    std::string bytes;
    return platform::ReadWholeFile(RecordsFile(), bytes) && ParseJson(bytes, records);
}

// One version of the records file at its path.
struct RecordsFileId {
    std::string path;
    platform::FileIdentity file;

    bool operator==(const RecordsFileId& o) const { return path == o.path && file == o.file; }
};

bool IdentifyRecordsFile(RecordsFileId& id)
{
    id.path = std::string(RecordsFile().utf8_str());
    struct stat st {};
    if (::stat(id.path.c_str(), &st) != 0)
        return false;
    id.file = platform::FileIdentity::Of(st);
    return true;
}

// The records as the file holds them now (null when it cannot be read). The parsed file is
// kept and read again only when the file changed: the program asks once per catalogue
// product. A kept version is trusted on stat alone only when it had settled when it was read
// (a change within the file system's time step, or a rewrite in place with its time set
// back, can keep size and times); until then the bytes are read and compared, and only new
// content is parsed.
std::shared_ptr<const Json::Value> CurrentRecords()
{
    static std::mutex mutex;
    static RecordsFileId cachedId;
    static bool cachedSettled = false;
    static std::string cachedBytes;
    static std::shared_ptr<const Json::Value> cached;

    RecordsFileId id;
    if (!IdentifyRecordsFile(id))
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (cached && cachedSettled && id == cachedId)
            return cached;
    }
    timespec before {};
    ::clock_gettime(CLOCK_REALTIME, &before);
    std::string bytes;
    if (!platform::ReadWholeFile(RecordsFile(), bytes))
        return nullptr;
    RecordsFileId after;
    const bool unchanged = IdentifyRecordsFile(after) && after == id;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (cached && bytes == cachedBytes) {
            if (unchanged) {
                cachedId = id;
                cachedSettled = id.file.SettledBefore(before);
            }
            return cached;
        }
    }
    auto fresh = std::make_shared<Json::Value>();
    if (!ParseJson(bytes, *fresh))
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    // Kept only when the file did not change while it was read.
    if (unchanged) {
        cachedId = id;
        cachedSettled = id.file.SettledBefore(before);
        cachedBytes = std::move(bytes);
        cached = fresh;
    }
    return fresh;
}

bool HasForcedFailure(const Json::Value& records, const std::string& productId)
{
    if (records.get("fail_next", 0).asInt() > 0)
        return true;
    const Json::Value& products = records["products"];
    if (!products.isObject() || !products.isMember(productId))
        return false;
    const Json::Value& product = products[productId];
    return product.isObject() && product.get("fail_next", 0).asInt() > 0;
}

bool WriteRecords(const Json::Value& records)
{
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;
    return platform::AtomicWriteFile(RecordsFile(), Json::writeString(writer, records));
}

// Counts down a "fail_next" of the records file (top level, then the product's entry).
// Returns the status to fail with, or 0. The file is rewritten under a lock so that
// calls from several processes each take one unit.
int TakeForcedFailure(const std::shared_ptr<const Json::Value>& current, const std::string& productId)
{
    if (!current || !HasForcedFailure(*current, productId))
        return 0;  // nothing to count down: no need for the lock
    platform::FileLock lock(RecordsFolder() + "/records.lock");
    Json::Value records;
    if (!ReadRecordsFile(records))
        return 0;
    Json::Value* holder = nullptr;
    if (records.get("fail_next", 0).asInt() > 0)
        holder = &records;
    else if (records["products"].isObject()) {
        Json::Value& product = records["products"][productId];
        if (product.isObject() && product.get("fail_next", 0).asInt() > 0)
            holder = &product;
    }
    if (!holder)
        return 0;
    (*holder)["fail_next"] = (*holder)["fail_next"].asInt() - 1;
    const int status = holder->get("fail_status", kStatusForcedFailure).asInt();
    WriteRecords(records);
    return status == 0 ? kStatusForcedFailure : status;
}

// The unreserved characters of an address (ASCII letters, digits and "-_.~") stay; every
// other byte becomes "%XX". The query text, about a kilobyte, is encoded for every query.
std::string PercentEncode(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    static constexpr auto kKept = [] {
        std::array<bool, 256> kept{};
        for (int c = '0'; c <= '9'; ++c)
            kept[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c)
            kept[c] = kept[c - 'A' + 'a'] = true;
        for (const char c : {'-', '_', '.', '~'})
            kept[static_cast<unsigned char>(c)] = true;
        return kept;
    }();
    std::string out(text.size() * 3, '\0');
    char* next = out.data();
    for (const char byte : text) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (kKept[c]) {
            *next++ = static_cast<char>(c);
        } else {
            *next++ = '%';
            *next++ = hex[c >> 4];
            *next++ = hex[c & 15];
        }
    }
    out.resize(static_cast<size_t>(next - out.data()));
    return out;
}

// One query, from the connection to the last byte of the answer, has this long: a service
// that answers slowly, a byte at a time or not at all cannot hold the caller for longer.
constexpr int kQueryLimitMs = 10000;
// A records document is small; a length beyond this is no length of ours.
constexpr unsigned long long kMaxBodyBytes = 64ull * 1024 * 1024;

enum class HttpResult { Answered, Unreachable, Malformed };

// What the header says of the answer's length.
enum class LengthState { NotYet, Given, NotGiven, Invalid };

// The length of the whole answer once its header is in: Given with the size when it names
// a length, NotGiven when it names none (the body ends with the connection), Invalid when
// a length is not plain decimal digits in range, or two lengths differ.
LengthState CompleteResponseSize(const std::string& response, size_t& size)
{
    const size_t headerEnd = response.find("\r\n\r\n");
    if (headerEnd == std::string::npos)
        return LengthState::NotYet;
    LengthState state = LengthState::NotGiven;
    unsigned long long length = 0;
    size_t lineStart = response.find("\r\n") + 2;
    while (lineStart < headerEnd) {
        const size_t lineEnd = response.find("\r\n", lineStart);
        const std::string line = response.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (line.size() < 15 || line[14] != ':' || strncasecmp(line.c_str(), "Content-Length", 14) != 0)
            continue;
        const size_t first = line.find_first_not_of(" \t", 15);
        const size_t last = line.find_last_not_of(" \t");
        if (first == std::string::npos || last < first)
            return LengthState::Invalid;
        unsigned long long value = 0;
        for (size_t i = first; i <= last; ++i) {
            const char c = line[i];
            if (c < '0' || c > '9')
                return LengthState::Invalid;  // a sign, a space inside, a letter: no length
            value = value * 10 + static_cast<unsigned long long>(c - '0');
            if (value > kMaxBodyBytes)
                return LengthState::Invalid;  // leading zeros are fine, a huge number is not
        }
        if (state == LengthState::Given && value != length)
            return LengthState::Invalid;
        state = LengthState::Given;
        length = value;
    }
    if (state == LengthState::Given)
        size = headerEnd + 4 + static_cast<size_t>(length);
    return state;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits until fd is ready for the events or the deadline passes.
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const int left = RemainingMs(deadline);
        if (left == 0)
            return false;
        pollfd ready{fd, events, 0};
        const int polled = ::poll(&ready, 1, left);
        if (polled > 0)
            return true;
        if (polled == 0 || errno != EINTR)
            return false;
    }
}

// How long a whole answer waits for the service to end its connection.
constexpr int kCloseGraceMs = 50;

// A connection asked to close ends with the service's close, which comes right after the
// answer: waiting a moment for it leaves the closed connection's remains (TIME_WAIT) with
// the service, as they are meant to be. A client that closes first keeps one per query on
// this machine for a minute, thousands in a check of a large catalogue, and every new
// connection then costs more to place. A service that holds the connection open is left
// after the short grace.
void AwaitServiceClose(int fd, std::chrono::steady_clock::time_point deadline)
{
    const auto grace = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseGraceMs));
    char rest[512];
    while (WaitReady(fd, POLLIN, grace)) {
        const ssize_t got = ::recv(fd, rest, sizeof rest, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return;  // closed (or broken): done
        // Bytes past the answer's length are no part of it.
    }
}

// A plain HTTP/1.0 GET against a loopback address, the whole exchange within limitMs.
HttpResult HttpGet(const std::string& url, int limitMs, int& status, std::string& body)
{
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return HttpResult::Unreachable;
    const size_t pathStart = url.find('/', scheme.size());
    const std::string hostPort = url.substr(scheme.size(), pathStart == std::string::npos ? std::string::npos : pathStart - scheme.size());
    const std::string path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
    const size_t colon = hostPort.rfind(':');
    const std::string host = colon == std::string::npos ? hostPort : hostPort.substr(0, colon);
    const std::string port = colon == std::string::npos ? "80" : hostPort.substr(colon + 1);
    if (host != "127.0.0.1" && host != "localhost")
        return HttpResult::Unreachable;  // loopback only

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    unsigned long portNumber = 0;
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        (portNumber = std::strtoul(port.c_str(), nullptr, 10)) == 0 || portNumber > 65535)
        return HttpResult::Unreachable;
    address.sin_port = htons(static_cast<uint16_t>(portNumber));
    // Non-blocking from the start: every wait below is a poll against the one deadline.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    bool ok = fd >= 0;
    if (ok && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        ok = errno == EINPROGRESS && WaitReady(fd, POLLOUT, deadline) &&
             ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    std::string response;
    size_t expectedSize = std::string::npos;
    LengthState lengthState = LengthState::NotYet;
    bool closed = false;
    if (ok) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + hostPort +
                                    "\r\nUser-Agent: NurvInterface\r\nConnection: close\r\n\r\n";
        size_t sent = 0;
        while (ok && sent < request.size()) {
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                ok = false;
            else
                ok = WaitReady(fd, POLLOUT, deadline);
        }
        // Read to the end of a body whose length the answer gives (the service may keep the
        // connection open), or without a length to the end of the connection.
        // The answer is never there yet right after the request: wait for it before the
        // first read rather than reading in vain.
        char buffer[16384];
        ok = ok && WaitReady(fd, POLLIN, deadline);
        while (ok && !closed && response.size() < expectedSize && lengthState != LengthState::Invalid) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                response.append(buffer, static_cast<size_t>(got));
                if (lengthState == LengthState::NotYet)
                    lengthState = CompleteResponseSize(response, expectedSize);
            } else if (got == 0) {
                closed = true;
            } else if (errno != EAGAIN && errno != EINTR) {
                ok = false;
            } else {
                ok = WaitReady(fd, POLLIN, deadline);
            }
        }
        if (ok && !closed && lengthState == LengthState::Given && response.size() >= expectedSize)
            AwaitServiceClose(fd, deadline);
    }
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        return HttpResult::Unreachable;  // refused, broken or out of time
    const size_t headerEnd = response.find("\r\n\r\n");
    if (lengthState == LengthState::Invalid || headerEnd == std::string::npos || response.compare(0, 5, "HTTP/") != 0)
        return HttpResult::Malformed;
    // An answer cut short of the length it gives failed on the way.
    if (lengthState == LengthState::Given && response.size() < expectedSize)
        return HttpResult::Unreachable;
    const size_t space = response.find(' ');
    status = std::atoi(response.c_str() + space + 1);
    body = lengthState == LengthState::Given ? response.substr(headerEnd + 4, expectedSize - headerEnd - 4)
                                             : response.substr(headerEnd + 4);
    return HttpResult::Answered;
}

char* Duplicate(const Json::Value& value)
{
    if (value.isNull())
        return nullptr;
    const std::string text = value.isString() ? value.asString() : value.isNumeric() ? value.asString() : std::string();
    return ::strdup(text.c_str());
}

[[maybe_unused]] UpdateInfo* MakeRecord(const Json::Value& source)
{
    auto* record = static_cast<UpdateInfo*>(std::calloc(1, sizeof(UpdateInfo)));
    const auto field = [&](const char* key) { return source.isMember(key) ? Duplicate(source[key]) : ::strdup(""); };
    record->version = field("version");
    record->name = field("name");
    record->infoText = field("info");
    record->moduleSettings = field("settings");
    record->configUrl = field("config_url");
    record->md5 = field("md5");
    record->size = field("size");
    const Json::Value& urls = source["urls"];
    if (urls.isArray() && !urls.empty()) {
        record->urlCount = static_cast<int32_t>(urls.size());
        record->urls = static_cast<char**>(std::calloc(urls.size(), sizeof(char*)));
        for (Json::ArrayIndex i = 0; i < urls.size(); ++i)
            record->urls[i] = Duplicate(urls[i]);
    }
    return record;
}

[[maybe_unused]] void FreeRecord(UpdateInfo* record)
{
    if (!record)
        return;
    for (char* text : {record->version, record->name, record->infoText, record->moduleSettings, record->configUrl,
                       record->md5, record->size})
        std::free(text);
    for (int32_t i = 0; i < record->urlCount; ++i)
        std::free(record->urls[i]);
    std::free(record->urls);
    std::free(record);
}

// The answer for one product: status, and the records when the status is 0.
[[maybe_unused]] int Answer(const std::string& productId, const std::string& language, const std::string& additionalData,
           Json::Value& chosen)
{
    const std::shared_ptr<const Json::Value> current = CurrentRecords();
    if (const int forced = TakeForcedFailure(current, productId))
        return forced;
    if (!current)
        return kStatusNoRecords;
    const Json::Value* recordsSource = current.get();
    Json::Value fetched;
    if (current->isMember("service")) {
        std::string url = (*current)["service"].asString();
        const size_t token = url.find("{product}");
        if (token != std::string::npos)
            url.replace(token, 9, PercentEncode(productId));
        url.reserve(url.size() + 64 + productId.size() * 3 + language.size() * 3 + additionalData.size() * 3);
        url += url.find('?') == std::string::npos ? "?" : "&";
        url += "product=";
        url += PercentEncode(productId);
        url += "&lang=";
        url += PercentEncode(language);
        url += "&additional_data=";
        url += PercentEncode(additionalData);
        int httpStatus = 0;
        std::string body;
        const int limit = current->get("query_limit_ms", kQueryLimitMs).asInt();
        const HttpResult got = HttpGet(url, limit > 0 ? limit : kQueryLimitMs, httpStatus, body);
        if (got == HttpResult::Unreachable)
            return kStatusUnreachable;
        if (got == HttpResult::Malformed)
            return kStatusServiceError;
        if (httpStatus != 200 || !ParseJson(body, fetched))
            return kStatusServiceError;
        recordsSource = &fetched;
    }
    const Json::Value& records = *recordsSource;
    const Json::Value& products = records["products"];
    if (!products.isNull() && !products.isObject())
        return kStatusBadRecords;
    const Json::Value& entry = products.isObject() ? products[productId] : products;
    if (entry.isObject()) {
        const int status = entry.get("status", 0).asInt();
        if (status != 0)
            return status;
        chosen = entry["records"];
    } else {
        chosen = entry;
    }
    if (!chosen.isArray())
        chosen = Json::Value(Json::arrayValue);
    return 0;
}

// Copies text into a caller's buffer of the given size: cut to fit, never in the middle
// of a UTF-8 sequence, always zero-terminated.
[[maybe_unused]] void CopyCut(const std::string& text, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    size_t length = std::min(text.size(), static_cast<size_t>(size) - 1);
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace

#ifndef NURV_WITHOUT_RetrieveUpdateInfoForProduct
NURV_API int RetrieveUpdateInfoForProduct(const char* productId, const char* uiLanguage, const char* codebase,
                                          const char* additionalData, UpdateInfo*** records, int* count,
                                          const char* protocol, const char* tlsVersion)
{
    Json::Value call;
    call["function"] = "RetrieveUpdateInfoForProduct";
    call["product"] = Text(productId);
    call["language"] = Text(uiLanguage);
    call["codebase"] = Text(codebase);
    call["additional_data"] = Text(additionalData);
    call["protocol"] = Text(protocol);
    call["tls"] = Text(tlsVersion);

    int status = kStatusBadArguments;
    Json::Value chosen;
    try {
        if (records && count)
            status = Answer(Text(productId), Text(uiLanguage), Text(additionalData), chosen);
    } catch (const std::exception& error) {  // nothing may cross the C boundary
        status = kStatusBadRecords;
        call["error"] = error.what();
    }
    if (status == 0) {
        const int n = static_cast<int>(chosen.size());
        auto** array = static_cast<UpdateInfo**>(std::calloc(n > 0 ? n : 1, sizeof(UpdateInfo*)));
        for (int i = 0; i < n; ++i)
            array[i] = MakeRecord(chosen[i].isObject() ? chosen[i] : Json::Value(Json::objectValue));
        {
            std::lock_guard<std::mutex> lock(g_liveMutex);
            g_live[array] = n;
        }
        *records = array;
        *count = n;
        call["count"] = n;
    }
    call["status"] = status;
    JournalCall(call);
    return status;
}
#endif

#ifndef NURV_WITHOUT_FreeUpdateInfo
NURV_API void FreeUpdateInfo(UpdateInfo** records, int count)
{
    Json::Value call;
    call["function"] = "FreeUpdateInfo";
    call["count"] = count;
    int owned = -1;
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        const auto it = g_live.find(records);
        if (it != g_live.end()) {
            owned = it->second;
            g_live.erase(it);
        }
    }
    // An array that is not ours (or freed twice) is left alone and reported.
    call["known"] = owned >= 0;
    if (owned >= 0) {
        call["count_matches"] = owned == count;
        for (int i = 0; i < owned; ++i)
            FreeRecord(records[i]);
        std::free(records);
    }
    JournalCall(call);
}
#endif

#ifndef NURV_WITHOUT_GetProxyServerDetails
NURV_API int GetProxyServerDetails(const char* url, char* proxy, int proxySize, char* user, int userSize,
                                   char* password, int passwordSize)
{
    Json::Value call;  // the password stays out of the journal
    std::string host, userText, passwordText;
    try {
        const std::shared_ptr<const Json::Value> records = CurrentRecords();
        const Json::Value& details = records ? (*records)["proxy"] : Json::Value::nullSingleton();
        if (details.isObject()) {
            host = details.get("host", "").asString();
            userText = details.get("user", "").asString();
            passwordText = details.get("password", "").asString();
        }
    } catch (const std::exception& error) {
        call["error"] = error.what();
    }
    CopyCut(host, proxy, proxySize);
    CopyCut(userText, user, userSize);
    CopyCut(passwordText, password, passwordSize);

    call["function"] = "GetProxyServerDetails";
    call["url"] = Text(url);
    call["sizes"].append(proxySize);
    call["sizes"].append(userSize);
    call["sizes"].append(passwordSize);
    JournalCall(call);
    return 0;
}
#endif

#ifndef NURV_WITHOUT_GetCurrentEnvironment
NURV_API int GetCurrentEnvironment(void)
{
    Json::Value call;
    int environment = 0;
    try {
        if (const std::shared_ptr<const Json::Value> records = CurrentRecords())
            environment = records->get("environment", 0).asInt();
    } catch (const std::exception& error) {
        call["error"] = error.what();
    }
    call["function"] = "GetCurrentEnvironment";
    call["environment"] = environment;
    JournalCall(call);
    return environment;
}
#endif
