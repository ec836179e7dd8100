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
//     "journal": false,                     no "nurv_call" entries (for benchmarks of the
//                                           program: the real library keeps no journal)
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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "NurvInterfaceApi.h"
#include "PlainJson.h"
#include "platform/ByteScan.h"
#include "platform/FileIdentity.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Root.h"

#define NURV_API extern "C" __attribute__((visibility("default")))

namespace {

// Failure statuses of this stand-in (0 is success).
constexpr int kStatusForcedFailure = 1;  // default of "fail_next"
constexpr int kStatusNoRecords = 2;      // records file missing or unreadable
constexpr int kStatusServiceError = 3;   // the service answered, but not 200
constexpr int kStatusUnreachable = 4;    // the service could not be reached
constexpr int kStatusBadArguments = 5;   // null out pointers
constexpr int kStatusBadRecords = 6;     // the records document is no JSON or has the wrong shape

std::mutex g_liveMutex;
std::map<UpdateInfo**, int> g_live;  // arrays handed out and not yet freed, with their counts

wxString RecordsFolder()
{
    return platform::RootFolder() + "/nurv";
}
wxString RecordsFile()
{
    return RecordsFolder() + "/records.json";
}

// Appends text as a JSON string, its bytes as they are (UTF-8): only quotes, backslashes
// and control bytes are escaped, found many bytes at a time.
void AppendJsonText(std::string& out, const char* begin, const char* end)
{
    out += '"';
    for (;;) {
        const char* special = platform::FindJsonEscape(begin, end);
        out.append(begin, static_cast<size_t>(special - begin));
        if (special == end)
            break;
        const unsigned char c = static_cast<unsigned char>(*special);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(escape, sizeof escape);
        }
        }
        begin = special + 1;
    }
    out += '"';
}

// Whether calls are journalled: the records file's "journal", as of its last reading.
std::atomic<bool> g_callsJournalled{true};

// The journal record of one call: a compact JSON object written straight into its line,
// member by member. The program asks once per catalogue product, with a query text of a
// kilobyte, and a general JSON value and writer cost more than the rest of the call.
// Members are given in the order of their names, the order readers have always had.
class CallRecord {
public:
    // The text is made in the thread's one buffer, kept from call to call: a new buffer for
    // each call would take fresh pages as the caller's memory grows, which cost more than
    // the record itself.
    explicit CallRecord(size_t textBytes = 0) : m_text(ThreadBuffer())
    {
        m_text.clear();
        m_text.reserve(160 + textBytes + textBytes / 8);
        m_text += '{';
    }

    // A missing (null) text is journalled as "".
    CallRecord& Text(const char* name, const char* text)
    {
        return Text(name, text ? std::string_view(text) : std::string_view());
    }
    CallRecord& Text(const char* name, std::string_view text)
    {
        Name(name);
        AppendJsonText(m_text, text.data(), text.data() + text.size());
        return *this;
    }
    CallRecord& Number(const char* name, long long value)
    {
        Name(name);
        m_text += std::to_string(value);
        return *this;
    }
    CallRecord& Boolean(const char* name, bool value)
    {
        Name(name);
        m_text += value ? "true" : "false";
        return *this;
    }
    CallRecord& Numbers(const char* name, std::initializer_list<long long> values)
    {
        Name(name);
        m_text += '[';
        for (const long long value : values) {
            if (m_text.back() != '[')
                m_text += ',';
            m_text += std::to_string(value);
        }
        m_text += ']';
        return *this;
    }

    void Journal()
    {
        if (!g_callsJournalled.load(std::memory_order_relaxed))
            return;
        m_text += '}';
        platform::Journal("nurv_call", m_text);
    }

private:
    void Name(const char* name)
    {
        if (m_text.size() > 1)
            m_text += ',';
        m_text += '"';
        m_text += name;
        m_text += "\":";
    }

    static std::string& ThreadBuffer()
    {
        thread_local std::string buffer;
        return buffer;
    }

    std::string& m_text;
};

bool ParseJson(const std::string& bytes, Json::Value& value)
{
    // The reader (whose settings cost more to make than a small document to read) is made
    // once per thread, as a reader keeps state while it parses.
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

// The records file's path in bytes, made anew only when the root's setting changed: the
// file is looked at for every query.
const std::string& RecordsPath()
{
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::string_view(value) : std::string_view();
    };
    thread_local std::string setting;
    thread_local std::string path;
    std::string now(variable("ZARNU_PLATFORM_ROOT"));
    if (now.empty()) {  // the default root comes from these
        now += '\n';
        now += variable("XDG_DATA_HOME");
        now += '\n';
        now += variable("HOME");
    }
    if (path.empty() || now != setting) {
        path = std::string(RecordsFile().utf8_str());
        setting = std::move(now);
    }
    return path;
}

bool IdentifyRecordsFile(RecordsFileId& id)
{
    id.path = RecordsPath();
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
    if (!IdentifyRecordsFile(id)) {
        g_callsJournalled = true;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (cached && cachedSettled && id == cachedId)
            return cached;
    }
    timespec before{};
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
    if (!ParseJson(bytes, *fresh)) {
        g_callsJournalled = true;
        return nullptr;
    }
    constexpr std::string_view kJournal = "journal";
    const Json::Value* journal =
        fresh->isObject() ? fresh->find(kJournal.data(), kJournal.data() + kJournal.size()) : nullptr;
    g_callsJournalled = !(journal && journal->isBool() && !journal->asBool());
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
// other byte becomes "%XX". The query text, about a kilobyte, is encoded for every query:
// each byte's form comes from a table and is stored as four bytes at once, the fourth
// giving how many of them count.
struct AddressForm {
    char bytes[4];
};

constexpr std::array<AddressForm, 256> kAddressForms = [] {
    constexpr char hex[] = "0123456789ABCDEF";
    std::array<AddressForm, 256> forms{};
    for (int c = 0; c < 256; ++c) {
        const bool kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                          c == '_' || c == '.' || c == '~';
        if (kept)
            forms[c] = {{static_cast<char>(c), 0, 0, 1}};
        else
            forms[c] = {{'%', hex[c >> 4], hex[c & 15], 3}};
    }
    return forms;
}();

void AppendPercentEncoded(std::string& out, std::string_view text)
{
    const size_t at = out.size();
    out.resize(at + text.size() * 3 + 1);  // the last form stores one byte beyond its three
    char* next = out.data() + at;
    for (const char byte : text) {
        const AddressForm& form = kAddressForms[static_cast<unsigned char>(byte)];
        std::memcpy(next, form.bytes, sizeof form.bytes);
        next += form.bytes[3];
    }
    out.resize(static_cast<size_t>(next - out.data()));
}

// The query text is the same for every product of a check: its last encoding is kept (one
// for each thread) and used again while the text stays the same.
void AppendPercentEncodedQueryText(std::string& out, std::string_view text)
{
    thread_local std::string lastText;
    thread_local std::string lastEncoded;
    if (text != lastText) {
        lastEncoded.clear();
        AppendPercentEncoded(lastEncoded, text);
        lastText.assign(text.data(), text.size());
    }
    out += lastEncoded;
}

std::string PercentEncode(std::string_view text)
{
    std::string out;
    AppendPercentEncoded(out, text);
    return out;
}

// One query, from the connection to the last byte of the answer, has this long: a service
// that answers slowly, a byte at a time or not at all cannot hold the caller for longer.
constexpr int kQueryLimitMs = 10000;
// A records document is small; a length beyond this is no length of ours.
constexpr unsigned long long kMaxBodyBytes = 64ull * 1024 * 1024;

enum class HttpResult { Answered, Unreachable, Malformed };

// What the service answered to this thread's last query, for GetLastServiceAnswer: the HTTP
// status (0: no connection; -1: the query asked no service) and the Retry-After seconds
// (-1: none, or a date, which this stand-in's services never send).
struct ServiceAnswer {
    int httpStatus = -1;
    int retryAfterSeconds = -1;
};
thread_local ServiceAnswer t_lastAnswer;

int RetryAfterSecondsIn(std::string_view header)
{
    for (size_t at = header.find("\r\n"); at != std::string_view::npos; at = header.find("\r\n", at + 2)) {
        constexpr std::string_view name = "retry-after:";
        const std::string_view line = header.substr(at + 2, name.size());
        if (line.size() < name.size() ||
            !std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) { return a == std::tolower(b); }))
            continue;
        size_t i = at + 2 + name.size();
        while (i < header.size() && header[i] == ' ')
            ++i;
        int seconds = 0, digits = 0;
        for (; i < header.size() && header[i] >= '0' && header[i] <= '9' && digits < 9; ++i, ++digits)
            seconds = seconds * 10 + (header[i] - '0');
        return digits > 0 ? seconds : -1;
    }
    return -1;
}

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
        const std::string_view line = std::string_view(response).substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (line.size() < 15 || line[14] != ':' || strncasecmp(line.data(), "Content-Length", 14) != 0)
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
    // The address is taken apart in place: it holds the query text, a kilobyte and more.
    const std::string_view whole(url);
    constexpr std::string_view scheme = "http://";
    if (whole.substr(0, scheme.size()) != scheme)
        return HttpResult::Unreachable;
    const size_t pathStart = whole.find('/', scheme.size());
    const std::string_view hostPort = whole.substr(
        scheme.size(), pathStart == std::string_view::npos ? std::string_view::npos : pathStart - scheme.size());
    const std::string_view path = pathStart == std::string_view::npos ? std::string_view("/") : whole.substr(pathStart);
    const size_t colon = hostPort.rfind(':');
    const std::string_view host = hostPort.substr(0, colon);
    const std::string_view port = colon == std::string_view::npos ? std::string_view("80") : hostPort.substr(colon + 1);
    if (host != "127.0.0.1" && host != "localhost")
        return HttpResult::Unreachable;  // loopback only

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    unsigned long portNumber = 0;
    if (port.empty() || port.size() > 5)
        return HttpResult::Unreachable;
    for (const char c : port) {
        if (c < '0' || c > '9')
            return HttpResult::Unreachable;
        portNumber = portNumber * 10 + static_cast<unsigned long>(c - '0');
    }
    if (portNumber == 0 || portNumber > 65535)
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
    thread_local std::string response;  // kept from query to query (see CallRecord)
    response.clear();
    size_t expectedSize = std::string::npos;
    LengthState lengthState = LengthState::NotYet;
    bool closed = false;
    if (ok) {
        thread_local std::string request;
        request.clear();
        request.reserve(path.size() + hostPort.size() + 80);
        request += "GET ";
        request += path;
        request += " HTTP/1.0\r\nHost: ";
        request += hostPort;
        request += "\r\nUser-Agent: NurvInterface\r\nConnection: close\r\n\r\n";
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
    if (!ok) {
        t_lastAnswer = ServiceAnswer{0, -1};
        return HttpResult::Unreachable;  // refused, broken or out of time
    }
    const size_t headerEnd = response.find("\r\n\r\n");
    if (lengthState == LengthState::Invalid || headerEnd == std::string::npos || response.compare(0, 5, "HTTP/") != 0)
        return HttpResult::Malformed;
    // An answer cut short of the length it gives failed on the way.
    if (lengthState == LengthState::Given && response.size() < expectedSize)
        return HttpResult::Unreachable;
    const size_t space = response.find(' ');
    status = std::atoi(response.c_str() + space + 1);
    t_lastAnswer = ServiceAnswer{
        status, status == 200 ? -1 : RetryAfterSecondsIn(std::string_view(response).substr(0, headerEnd))};
    body = lengthState == LengthState::Given ? response.substr(headerEnd + 4, expectedSize - headerEnd - 4)
                                             : response.substr(headerEnd + 4);
    return HttpResult::Answered;
}

// Read access alike for the two kinds of records documents: the general reader's values,
// and the plain values read in place from a service's answer. Members are asked of objects
// only.
using nurv::PlainValue;

bool IsNull(const Json::Value& value)
{
    return value.isNull();
}
bool IsObject(const Json::Value& value)
{
    return value.isObject();
}
bool IsArray(const Json::Value& value)
{
    return value.isArray();
}
size_t Count(const Json::Value& value)
{
    return value.size();
}
const Json::Value& Element(const Json::Value& array, size_t i)
{
    return array[static_cast<Json::ArrayIndex>(i)];
}
const Json::Value* Member(const Json::Value& object, std::string_view name)
{
    return object.find(name.data(), name.data() + name.size());
}

bool IsNull(const PlainValue& value)
{
    return value.kind == PlainValue::Kind::Null;
}
bool IsObject(const PlainValue& value)
{
    return value.kind == PlainValue::Kind::Object;
}
bool IsArray(const PlainValue& value)
{
    return value.kind == PlainValue::Kind::Array;
}
size_t Count(const PlainValue& value)
{
    return value.values.size();
}
const PlainValue& Element(const PlainValue& array, size_t i)
{
    return array.values[i];
}
const PlainValue* Member(const PlainValue& object, std::string_view name)
{
    return object.Find(name);
}

// A text of a record as the library hands it out: null for a JSON null, numbers in
// decimal, anything else that is no string as "".
char* Duplicate(const Json::Value& value)
{
    if (value.isNull())
        return nullptr;
    if (value.isString())
        return ::strdup(value.asCString());  // up to its first zero byte, as a C text ends
    const std::string text = value.isNumeric() ? value.asString() : std::string();
    return ::strdup(text.c_str());
}

char* Duplicate(const PlainValue& value)
{
    switch (value.kind) {
    case PlainValue::Kind::Null: return nullptr;
    case PlainValue::Kind::String: return ::strndup(value.text.data(), value.text.size());  // holds no zero byte
    case PlainValue::Kind::Integer: return ::strdup(std::to_string(value.integer).c_str());
    default: return ::strdup("");
    }
}

// A product entry's lasting status: "status", 0 when missing.
int StatusOf(const Json::Value& entry)
{
    return entry.get("status", 0).asInt();
}

// Read plainly, a status that is no null, boolean or integer in range is left to the
// general reader (whose failure the journal reports in its words).
struct LeftToTheGeneralReader {};

int StatusOf(const PlainValue& entry)
{
    const PlainValue* status = entry.Find("status");
    if (!status || status->kind == PlainValue::Kind::Null)
        return 0;
    if (status->kind == PlainValue::Kind::Boolean)
        return status->boolean ? 1 : 0;
    if (status->kind != PlainValue::Kind::Integer || status->integer < INT32_MIN || status->integer > INT32_MAX)
        throw LeftToTheGeneralReader{};
    return static_cast<int>(status->integer);
}

// A record of the given object's fields (a source that is no object has none).
template <class Document>
UpdateInfo* MakeRecord(const Document& given)
{
    const Document* source = IsObject(given) ? &given : nullptr;
    const auto member = [&](std::string_view key) { return source ? Member(*source, key) : nullptr; };
    auto* record = static_cast<UpdateInfo*>(std::calloc(1, sizeof(UpdateInfo)));
    const auto field = [&](std::string_view key) {
        const Document* value = member(key);
        return value ? Duplicate(*value) : ::strdup("");
    };
    record->version = field("version");
    record->name = field("name");
    record->infoText = field("info");
    record->moduleSettings = field("settings");
    record->configUrl = field("config_url");
    record->md5 = field("md5");
    record->size = field("size");
    const Document* urls = member("urls");
    if (urls && IsArray(*urls) && Count(*urls) > 0) {
        record->urlCount = static_cast<int32_t>(Count(*urls));
        record->urls = static_cast<char**>(std::calloc(Count(*urls), sizeof(char*)));
        for (size_t i = 0; i < Count(*urls); ++i)
            record->urls[i] = Duplicate(Element(*urls, i));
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

// The product's list in a records document: 0 with the list (null: no records), or the
// status to fail with.
template <class Document>
int ChooseRecords(const Document& records, const std::string& product, const Document*& list)
{
    list = nullptr;
    const Document* products = Member(records, "products");
    if (!products || IsNull(*products))
        return 0;
    if (!IsObject(*products))
        return kStatusBadRecords;
    const Document* entry = Member(*products, product);
    if (entry && IsObject(*entry)) {
        if (const int status = StatusOf(*entry))
            return status;
        entry = Member(*entry, "records");
    }
    list = entry && IsArray(*entry) ? entry : nullptr;
    return 0;
}

// The records chosen for one product, read in place from the document that holds them.
struct ChosenRecords {
    std::shared_ptr<const Json::Value> current;  // the records file as it was read
    std::string body;                            // the service's answer, when it was asked
    PlainValue plain;                            // the answer read plainly
    Json::Value fetched;                         // or by the general reader
    const PlainValue* plainList = nullptr;       // the product's list; none: no records
    const Json::Value* list = nullptr;

    size_t Count() const { return plainList ? plainList->values.size() : list ? list->size() : 0; }
    UpdateInfo* MakeRecord(size_t i) const
    {
        return plainList ? ::MakeRecord(plainList->values[i]) : ::MakeRecord(Element(*list, i));
    }
};

// The answer for one product: status, and the records when the status is 0.
[[maybe_unused]] int Answer(std::string_view productId, std::string_view language, std::string_view additionalData,
                            ChosenRecords& chosen)
{
    t_lastAnswer = ServiceAnswer{};
    chosen.current = CurrentRecords();
    const std::shared_ptr<const Json::Value>& current = chosen.current;
    const std::string product(productId);
    if (const int forced = TakeForcedFailure(current, product))
        return forced;
    if (!current)
        return kStatusNoRecords;
    const Json::Value* service = current->find("service", "service" + 7);
    if (!service)
        return ChooseRecords(*current, product, chosen.list);

    // The address and the answer are made in buffers the thread keeps (see CallRecord).
    thread_local std::string url;
    url = service->asString();
    url.reserve(url.size() + 64 + (productId.size() + language.size() + additionalData.size()) * 3 + 4);
    const size_t token = url.find("{product}");
    if (token != std::string::npos)
        url.replace(token, 9, PercentEncode(productId));
    url += url.find('?') == std::string::npos ? "?" : "&";
    url += "product=";
    AppendPercentEncoded(url, productId);
    url += "&lang=";
    AppendPercentEncoded(url, language);
    url += "&additional_data=";
    AppendPercentEncodedQueryText(url, additionalData);
    int httpStatus = 0;
    const int limit = current->get("query_limit_ms", kQueryLimitMs).asInt();
    const HttpResult got = HttpGet(url, limit > 0 ? limit : kQueryLimitMs, httpStatus, chosen.body);
    if (got == HttpResult::Unreachable)
        return kStatusUnreachable;
    if (got == HttpResult::Malformed || httpStatus != 200)
        return kStatusServiceError;
    const std::string& body = chosen.body;
    if (nurv::ReadPlainJson(body.data(), body.data() + body.size(), chosen.plain)) {
        try {
            return ChooseRecords(chosen.plain, product, chosen.plainList);
        } catch (const LeftToTheGeneralReader&) {
            chosen.plainList = nullptr;
        }
    }
    // A 200 answer that is no JSON is a records document that cannot be read.
    if (!ParseJson(body, chosen.fetched))
        return kStatusBadRecords;
    return ChooseRecords(chosen.fetched, product, chosen.list);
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
    const std::string_view additional = additionalData ? std::string_view(additionalData) : std::string_view();
    const auto text = [](const char* given) { return given ? std::string_view(given) : std::string_view(); };
    int status = kStatusBadArguments;
    bool failed = false;
    std::string error;
    ChosenRecords chosen;
    try {
        if (records && count)
            status = Answer(text(productId), text(uiLanguage), additional, chosen);
    } catch (const std::exception& failure) {  // nothing may cross the C boundary
        status = kStatusBadRecords;
        failed = true;
        error = failure.what();
    }
    const int n = status == 0 ? static_cast<int>(chosen.Count()) : 0;
    if (status == 0) {
        auto** array = static_cast<UpdateInfo**>(std::calloc(n > 0 ? n : 1, sizeof(UpdateInfo*)));
        for (int i = 0; i < n; ++i)
            array[i] = chosen.MakeRecord(static_cast<size_t>(i));
        {
            std::lock_guard<std::mutex> lock(g_liveMutex);
            g_live[array] = n;
        }
        *records = array;
        *count = n;
    }
    CallRecord call(additional.size());
    call.Text("additional_data", additional).Text("codebase", codebase);
    if (status == 0)
        call.Number("count", n);
    if (failed)
        call.Text("error", error);
    call.Text("function", "RetrieveUpdateInfoForProduct")
        .Text("language", uiLanguage)
        .Text("product", productId)
        .Text("protocol", protocol)
        .Number("status", status)
        .Text("tls", tlsVersion)
        .Journal();
    return status;
}
#endif

#ifndef NURV_WITHOUT_FreeUpdateInfo
NURV_API void FreeUpdateInfo(UpdateInfo** records, int count)
{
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
    CallRecord call;
    call.Number("count", count);
    if (owned >= 0) {
        call.Boolean("count_matches", owned == count);
        for (int i = 0; i < owned; ++i)
            FreeRecord(records[i]);
        std::free(records);
    }
    call.Text("function", "FreeUpdateInfo").Boolean("known", owned >= 0).Journal();
}
#endif

#ifndef NURV_WITHOUT_GetProxyServerDetails
NURV_API int GetProxyServerDetails(const char* url, char* proxy, int proxySize, char* user, int userSize,
                                   char* password, int passwordSize)
{
    std::string host, userText, passwordText;
    bool failed = false;
    std::string error;
    try {
        const std::shared_ptr<const Json::Value> records = CurrentRecords();
        const Json::Value& details = records ? (*records)["proxy"] : Json::Value::nullSingleton();
        if (details.isObject()) {
            host = details.get("host", "").asString();
            userText = details.get("user", "").asString();
            passwordText = details.get("password", "").asString();
        }
    } catch (const std::exception& failure) {
        failed = true;
        error = failure.what();
    }
    CopyCut(host, proxy, proxySize);
    CopyCut(userText, user, userSize);
    CopyCut(passwordText, password, passwordSize);

    CallRecord call;  // the password stays out of the journal
    if (failed)
        call.Text("error", error);
    call.Text("function", "GetProxyServerDetails")
        .Numbers("sizes", {proxySize, userSize, passwordSize})
        .Text("url", url)
        .Journal();
    return 0;
}
#endif

#ifndef NURV_WITHOUT_GetLastServiceAnswer
NURV_API int GetLastServiceAnswer(int* httpStatus, int* retryAfterSeconds)
{
    if (httpStatus)
        *httpStatus = t_lastAnswer.httpStatus;
    if (retryAfterSeconds)
        *retryAfterSeconds = t_lastAnswer.retryAfterSeconds;
    return 0;
}
#endif

#ifndef NURV_WITHOUT_GetCurrentEnvironment
NURV_API int GetCurrentEnvironment(void)
{
    int environment = 0;
    bool failed = false;
    std::string error;
    try {
        if (const std::shared_ptr<const Json::Value> records = CurrentRecords())
            environment = records->get("environment", 0).asInt();
    } catch (const std::exception& failure) {
        failed = true;
        error = failure.what();
    }
    CallRecord call;
    call.Number("environment", environment);
    if (failed)
        call.Text("error", error);
    call.Text("function", "GetCurrentEnvironment").Journal();
    return environment;
}
#endif
