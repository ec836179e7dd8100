/*
 * Loads the release-service interface library by an absolute path, one handle per calling
 * operation, and wraps its exports: the update query with its bounded retries and back-off, the
 * owner of the records it returns, the proxy query and the environment query. Each query first
 * calls Load on its caller's NurvLibrary and then Export, and a missing library or export ends the
 * query before the library is called. Records come back through NurvUpdateRecords, which keeps the
 * library's own free function and count so that the array goes back to the library that made it.
 * ReadNurvUpdateRecord turns one record into program text plus the facts a signature is checked
 * against.
 */
#include "NurvInterface.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <wx/filename.h>
#include <wx/utils.h>

#include "CheckPacing.h"
#include "ProgramFolders.h"
#include "platform/Root.h"
#include "platform/Text.h"

namespace {

// Function-local, so the override exists before a static of another file can ask for it; an empty
// path means no override.
wxString& TestPathOverride()
{
    static wxString path;
    return path;
}

// Narrow text for the library; a text that does not convert goes as an empty text.
std::string Narrow(const wxString& text)
{
    return platform::ToAnsi(text);
}

wxString Decode(const char* text)
{
    return text ? platform::FromAnsi(text, std::strlen(text)) : wxString();
}

// A buffer handed to the library: zero-filled, its size handed along, and terminated
// again afterwards whatever the library wrote.
template <size_t N>
struct TextBuffer {
    std::array<char, N> bytes{};
    char* Data() { return bytes.data(); }
    int Size() const { return static_cast<int>(N); }
    wxString Text()
    {
        // Forced even though the buffer starts zeroed, since the library may fill every byte; a
        // full 1024-byte proxy buffer thus reads as at most 1023 bytes.
        bytes[N - 1] = '\0';
        return Decode(bytes.data());
    }
};

}  // namespace

bool NurvLibrary::Load()
{
    // Lock-free fast path for the loaded case; the second check under the lock makes concurrent
    // first callers load once, and a failure stores nothing, so the next call tries again.
    if (IsLoaded())
        return true;
    std::lock_guard<std::mutex> lock(m_loadMutex);
    if (IsLoaded())
        return true;
    // A path with a separator is never searched for: only this file is loaded.
    const std::string path = Narrow(GetNurvLibraryLoadPath());
    if (path.empty())
        return false;
    // RTLD_NOW resolves every symbol here, so a library with unresolved symbols fails to load
    // instead of failing at a later call; RTLD_LOCAL keeps its symbols out of later lookups.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;
    // The release store pairs with the acquire loads in IsLoaded and Export, so a thread that sees
    // the handle also sees the loaded library.
    m_handle.store(handle, std::memory_order_release);
    return true;
}

void* NurvLibrary::Export(const char* name) const
{
    void* handle = m_handle.load(std::memory_order_acquire);
    return handle ? ::dlsym(handle, name) : nullptr;
}

NurvLibrary& GetNurvLibrary(NurvCaller caller)
{
    // One object per NurvCaller value, indexed by the enumerator, so the array size must match the
    // enumerator count; each object has its own handle and lock.
    static std::array<NurvLibrary, 4> libraries;
    return libraries[static_cast<size_t>(caller)];
}

wxString GetNurvLibraryLoadPath()
{
    const wxString& overridden = TestPathOverride();
    // MakeAbsolute resolves a relative path against the current directory, so the result always
    // carries a separator.
    wxFileName file(overridden.empty() ? GetNurvInterfacePath() : platform::NativePath(overridden));
    file.MakeAbsolute();
    return file.GetFullPath();
}

void SetNurvInterfacePathForTesting(const wxString& path)
{
    TestPathOverride() = path;
}

NurvUpdateRecords::NurvUpdateRecords(NurvUpdateRecords&& other) noexcept
    : m_records(other.m_records), m_count(other.m_count), m_libraryCount(other.m_libraryCount), m_owned(other.m_owned),
      m_free(other.m_free)
{
    // Only the fields Release looks at are cleared; with m_owned false the source's destructor
    // frees nothing.
    other.m_records = nullptr;
    other.m_count = 0;
    other.m_owned = false;
}

NurvUpdateRecords& NurvUpdateRecords::operator=(NurvUpdateRecords&& other) noexcept
{
    if (this != &other) {
        // The current array is handed back before the other one is taken over.
        Release();
        m_records = other.m_records;
        m_count = other.m_count;
        m_libraryCount = other.m_libraryCount;
        m_owned = other.m_owned;
        m_free = other.m_free;
        other.m_records = nullptr;
        other.m_count = 0;
        other.m_owned = false;
    }
    return *this;
}

const UpdateInfo* NurvUpdateRecords::At(int i) const
{
    return m_records && i >= 0 && i < m_count ? m_records[i] : nullptr;
}

void NurvUpdateRecords::Release()
{
    // Freed with the library's count, not m_count, which is 0 for a non-positive count or a null
    // array; after the reset a second Release or the destructor does nothing.
    if (m_owned && m_free)
        m_free(m_records, m_libraryCount);
    m_records = nullptr;
    m_count = 0;
    m_libraryCount = 0;
    m_owned = false;
}

NurvUpdateRecord ReadNurvUpdateRecord(const UpdateInfo& record)
{
    NurvUpdateRecord r;
    r.version = Decode(record.version);
    r.name = Decode(record.name);
    r.infoText = Decode(record.infoText);
    r.moduleSettings = Decode(record.moduleSettings);
    r.configUrl = Decode(record.configUrl);
    r.md5 = Decode(record.md5);
    r.size = Decode(record.size);
    if (record.urls)
        for (int32_t i = 0; i < record.urlCount; ++i)
            r.urls.push_back(Decode(record.urls[i]));
    // The signature digest is taken over the bytes as the library gave them, not over the
    // converted text, so a conversion cannot change what is checked; a null text counts as empty
    // here too.
    const auto raw = [](const char* text) { return text ? std::string(text) : std::string(); };
    RecordFields fields{raw(record.version),   raw(record.name), raw(record.infoText), raw(record.moduleSettings),
                        raw(record.configUrl), raw(record.md5),  raw(record.size),     {}};
    if (record.urls)
        for (int32_t i = 0; i < record.urlCount; ++i)
            fields.urls.push_back(raw(record.urls[i]));
    r.facts.version = fields.version;
    r.facts.sha256 = Sha256Hex(RecordCanonicalText(fields));
    return r;
}

namespace {

// Between two calls of one query: a service that answered "later" (no connection, 408, 429,
// 5xx) is asked again after a back-off with jitter, so that a fleet of managers does not come
// back in step; a Retry-After longer than the check's own bound ends the query (the schedule
// honours it). Any other failure is asked again at once.
// The Retry-After (ms) of the last answer when it was one worth asking again; -2 when it was
// not, or the library cannot tell.
long long RetryableAnswerWait(GetLastServiceAnswerFn lastAnswer)
{
    // Example: a retryable status with Retry-After 30 gives 30000, and without Retry-After -1
    // (back-off alone). A missing or failing export, or a status of -1, gives -2; status 0 (no
    // connection) still goes to IsRetryableAnswer.
    int httpStatus = -1, retryAfterSeconds = -1;
    if (!lastAnswer || lastAnswer(&httpStatus, &retryAfterSeconds) != 0 || httpStatus < 0 ||
        !IsRetryableAnswer(httpStatus))
        return -2;
    return retryAfterSeconds >= 0 ? retryAfterSeconds * 1000LL : -1;
}

bool WaitBeforeAskingAgain(GetLastServiceAnswerFn lastAnswer, int failures)
{
    const long long retryAfterMs = RetryableAnswerWait(lastAnswer);
    if (retryAfterMs == -2)
        return true;
    const BackoffPolicy policy = InCheckBackoff();
    // A server wait longer than the back-off cap is noted for the schedule and ends the retries
    // instead of sleeping on this thread.
    if (retryAfterMs > policy.capMs) {
        NoteServiceRetryAfter(retryAfterMs);
        return false;
    }
    // failures is the index of the coming call, 1 then 2; a Retry-After of -1 leaves the delay to
    // the policy alone.
    wxMilliSleep(static_cast<unsigned long>(BackoffDelayMs(policy, failures, retryAfterMs)));
    return true;
}

}  // namespace

int RetrieveNurvUpdateInfo(NurvCaller caller, const wxString& productId, const wxString& uiLanguage,
                           const wxString& codebase, const wxString& additionalData, const wxString& protocol,
                           const wxString& tlsVersion, NurvUpdateRecords& records)
{
    return RetrieveNurvUpdateInfoNarrowData(caller, productId, uiLanguage, codebase, Narrow(additionalData), protocol,
                                            tlsVersion, records);
}

int RetrieveNurvUpdateInfoNarrowData(NurvCaller caller, const wxString& productId, const wxString& uiLanguage,
                                     const wxString& codebase, const std::string& data, const wxString& protocol,
                                     const wxString& tlsVersion, NurvUpdateRecords& records)
{
    // Emptied first, so on any failure the caller holds no records of an earlier query.
    records.Release();
    NurvLibrary& library = GetNurvLibrary(caller);
    if (!library.Load())
        return kNurvLibraryMissing;
    const auto retrieve = reinterpret_cast<RetrieveUpdateInfoForProductFn>(library.Export(NURV_EXPORT_RETRIEVE));
    const auto release = reinterpret_cast<FreeUpdateInfoFn>(library.Export(NURV_EXPORT_FREE));
    // Both are required: an answer that could not be freed is never asked for.
    if (!retrieve || !release)
        return kNurvLibraryMissing;

    // Kept for the whole loop, since every call hands these same buffers.
    const std::string id = Narrow(productId), language = Narrow(uiLanguage), base = Narrow(codebase),
                      proto = Narrow(protocol), tls = Narrow(tlsVersion);
    // Optional: when missing, each retry follows at once.
    const auto lastAnswer = reinterpret_cast<GetLastServiceAnswerFn>(library.Export(NURV_EXPORT_LAST_ANSWER));
    int status = 0;
    for (int call = 0; call < kNurvMaxCalls; ++call) {
        if (call > 0 && !WaitBeforeAskingAgain(lastAnswer, call))
            break;
        UpdateInfo** array = nullptr;
        int count = 0;
        status = retrieve(id.c_str(), language.c_str(), base.c_str(), data.c_str(), &array, &count, proto.c_str(),
                          tls.c_str());
        if (status == 0) {
            records.m_records = array;
            // The usable count is 0 for a non-positive count or a null array, so At returns null
            // for every index.
            records.m_count = count > 0 && array ? count : 0;
            records.m_libraryCount = count;
            records.m_owned = true;  // handed back even when empty: it came from one successful call
            records.m_free = release;
            break;
        }
    }
    // A failed query, including one ended by a long Retry-After, tells the schedule the last
    // answer's wait; -2 is raised to -1, meaning none.
    if (status != 0)
        NoteServiceRetryAfter(std::max(-1LL, RetryableAnswerWait(lastAnswer)));
    return status;
}

void QueryProxyServerDetails(const wxString& url, wxString& proxy, wxString& user, wxString& password)
{
    NurvLibrary& library = GetNurvLibrary(NurvCaller::ProxyDetails);
    if (!library.Load())
        return;
    const auto details = reinterpret_cast<GetProxyServerDetailsFn>(library.Export(NURV_EXPORT_PROXY));
    if (!details)
        return;
    // Zero-filled, so a text the export does not write reads as empty.
    TextBuffer<kNurvProxyBufferSize> proxyBuffer;
    TextBuffer<kNurvUserBufferSize> userBuffer;
    TextBuffer<kNurvPasswordBufferSize> passwordBuffer;
    const std::string narrowUrl = Narrow(url);
    details(narrowUrl.c_str(), proxyBuffer.Data(), proxyBuffer.Size(), userBuffer.Data(), userBuffer.Size(),
            passwordBuffer.Data(), passwordBuffer.Size());
    // The outputs change only here; an early return above leaves them as the caller had them.
    proxy = proxyBuffer.Text();
    user = userBuffer.Text();
    password = passwordBuffer.Text();
}

int QueryCurrentEnvironment()
{
    // Runs once per process under thread-safe static initialisation; a 0 from a missing library at
    // that call stays for the whole process.
    static const int environment = [] {
        NurvLibrary& library = GetNurvLibrary(NurvCaller::Environment);
        if (!library.Load())
            return 0;
        const auto query = reinterpret_cast<GetCurrentEnvironmentFn>(library.Export(NURV_EXPORT_ENVIRONMENT));
        return query ? query() : 0;
    }();
    return environment;
}
