#pragma once
// The program's side of the release-service interface library "NurvInterface.dll":
// loading it from the tool folder on first use, the calls, and the update records.
// A missing library or export is a normal case: callers get -1, no proxy, environment 0.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <wx/string.h>

#include "MetadataSignature.h"

#include "NurvInterfaceApi.h"

// The calling operations; each keeps a process-wide library handle of its own that is
// loaded on first use and never unloaded.
enum class NurvCaller {
    UpdateInfo,     // the per-product release-service query
    ProductMaster,  // the catalogue record query of the update check
    ProxyDetails,   // proxy options of the curl command lines
    Environment,    // the release-service environment
};

class NurvLibrary {
public:
    // Loads the library by its full path when not loaded yet. Concurrent first calls load
    // it once; a failed load is tried again at the next call.
    bool Load();
    bool IsLoaded() const { return m_handle.load(std::memory_order_acquire) != nullptr; }
    // The export, or null when it is missing or the library is not loaded.
    void* Export(const char* name) const;

private:
    std::atomic<void*> m_handle{nullptr};
    std::mutex m_loadMutex;
};

NurvLibrary& GetNurvLibrary(NurvCaller caller);

// The full path the library is loaded from: GetNurvInterfacePath, or the test's path.
wxString GetNurvLibraryLoadPath();
// Tests only: load the library from this path instead (before the first load).
void SetNurvInterfacePathForTesting(const wxString& path);

// Owns the records of one successful RetrieveUpdateInfoForProduct and hands them back
// with FreeUpdateInfo exactly once: on Release() or when destroyed.
class NurvUpdateRecords {
public:
    NurvUpdateRecords() = default;
    ~NurvUpdateRecords() { Release(); }
    NurvUpdateRecords(NurvUpdateRecords&& other) noexcept;
    NurvUpdateRecords& operator=(NurvUpdateRecords&& other) noexcept;
    NurvUpdateRecords(const NurvUpdateRecords&) = delete;
    NurvUpdateRecords& operator=(const NurvUpdateRecords&) = delete;

    int Count() const { return m_count; }
    // The array as the library gave it (for the disable-update rule); null when empty.
    UpdateInfo** Data() const { return m_records; }
    // Record i, or null when i is out of range or the library gave a null entry.
    const UpdateInfo* At(int i) const;
    void Release();

private:
    friend int RetrieveNurvUpdateInfoNarrowData(NurvCaller, const wxString&, const wxString&, const wxString&,
                                                const std::string&, const wxString&, const wxString&,
                                                NurvUpdateRecords&);
    UpdateInfo** m_records = nullptr;
    int m_count = 0;         // usable entries
    int m_libraryCount = 0;  // the count as the library gave it, handed back on release
    bool m_owned = false;
    FreeUpdateInfoFn m_free = nullptr;
};

// The fields of one record that the program reads, decoded from UTF-8. Null texts read
// as empty; the URL list holds urlCount entries (none when the count is not positive).
struct NurvUpdateRecord {
    wxString version;
    wxString name;
    wxString infoText;
    wxString moduleSettings;
    wxString configUrl;
    wxString md5;
    wxString size;
    std::vector<wxString> urls;
    // What a signature binds of it (MetadataSignature.h), from the bytes as the library gave them.
    SignedRecordFacts facts;
};
NurvUpdateRecord ReadNurvUpdateRecord(const UpdateInfo& record);

constexpr int kNurvLibraryMissing = -1;  // the library or a needed export is missing
constexpr int kNurvMaxCalls = 3;         // calls of RetrieveUpdateInfoForProduct per query

// Asks the library for a product's update records through the caller's handle, calling
// again while the status is not 0, three calls in all, without a pause. Returns -1 when
// the library, RetrieveUpdateInfoForProduct or FreeUpdateInfo is missing, else the
// status of the last call; on 0 the records own the answer. Texts are handed over as
// narrow text; a text that does not convert goes as an empty text. Logs nothing.
int RetrieveNurvUpdateInfo(NurvCaller caller, const wxString& productId, const wxString& uiLanguage,
                           const wxString& codebase, const wxString& additionalData, const wxString& protocol,
                           const wxString& tlsVersion, NurvUpdateRecords& records);
// The same with the additional data already narrow (the update check sends one text with
// every product's query, made once).
int RetrieveNurvUpdateInfoNarrowData(NurvCaller caller, const wxString& productId, const wxString& uiLanguage,
                                     const wxString& codebase, const std::string& additionalData,
                                     const wxString& protocol, const wxString& tlsVersion, NurvUpdateRecords& records);

// The library's proxy for the URL (host, user, password). The texts are left unchanged
// when the library or its export is missing; an empty host means a direct connection.
// The password must never be logged.
void QueryProxyServerDetails(const wxString& url, wxString& proxy, wxString& user, wxString& password);

// The release-service environment (0 production); asked once per process, 0 when the
// library or its export is missing at that first call.
int QueryCurrentEnvironment();
