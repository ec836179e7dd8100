#pragma once
// Binary interface of the release-service interface library "NurvInterface.dll": the
// update record and the four exports. Shared by the library and by the program's
// loader, so both sides agree on every offset. Plain C types only.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One update record (64-bit layout). Texts are zero-terminated UTF-8 or null. The
// reserved slots belong to the library; the program never reads them.
typedef struct UpdateInfo {
    char* version;         // 0: version of the offered package
    char* name;            // 8: product name
    char* reserved16[4];   // 16..47
    char* infoText;        // 48: "KEY=value|KEY=value..."
    char* moduleSettings;  // 56: pairs joined by ";"
    char* configUrl;       // 64: URL of the package's "config.xml"
    char* reserved72;      // 72
    char* md5;             // 80: md5 of the package
    char* size;            // 88: package size in bytes, decimal
    char* reserved96[3];   // 96..119
    char** urls;           // 120: download URLs; the first one is used
    int32_t urlCount;      // 128: number of download URLs
} UpdateInfo;

#ifdef __cplusplus
static_assert(sizeof(void*) == 8, "the record layout is the 64-bit one");
static_assert(offsetof(UpdateInfo, version) == 0, "UpdateInfo layout");
static_assert(offsetof(UpdateInfo, name) == 8, "UpdateInfo layout");
static_assert(offsetof(UpdateInfo, infoText) == 48, "UpdateInfo layout");
static_assert(offsetof(UpdateInfo, moduleSettings) == 56, "UpdateInfo layout");
static_assert(offsetof(UpdateInfo, configUrl) == 64, "UpdateInfo layout");
static_assert(offsetof(UpdateInfo, md5) == 80, "UpdateInfo layout");
static_assert(offsetof(UpdateInfo, size) == 88, "UpdateInfo layout");
static_assert(offsetof(UpdateInfo, urls) == 120, "UpdateInfo layout");
static_assert(offsetof(UpdateInfo, urlCount) == 128, "UpdateInfo layout");
static_assert(sizeof(UpdateInfo) == 136, "UpdateInfo layout");
#endif

// Buffer sizes of the proxy details the program hands over.
enum {
    kNurvProxyBufferSize = 1024,
    kNurvUserBufferSize = 512,
    kNurvPasswordBufferSize = 512,
};

// Status 0: *records and *count are set and must be handed to FreeUpdateInfo once.
// Any other status is a failure and sets nothing. All texts are zero-terminated
// narrow text (UTF-8 here).
typedef int (*RetrieveUpdateInfoForProductFn)(const char* productId, const char* uiLanguage, const char* codebase,
                                              const char* additionalData, UpdateInfo*** records, int* count,
                                              const char* protocol, const char* tlsVersion);
typedef void (*FreeUpdateInfoFn)(UpdateInfo** records, int count);
// Fills the three caller-owned buffers with zero-terminated UTF-8 text, each cut to fit
// its given size. An empty proxy means a direct connection. The result is not used.
typedef int (*GetProxyServerDetailsFn)(const char* url, char* proxy, int proxySize, char* user, int userSize,
                                       char* password, int passwordSize);
// 0 for the production deployment of the service, other values for test deployments.
typedef int (*GetCurrentEnvironmentFn)(void);

// Optional: what the service answered to the calling thread's last RetrieveUpdateInfoForProduct,
// so that the caller can wait before asking again. *httpStatus: the HTTP status, 0 when no
// connection was made, -1 when unknown; *retryAfterSeconds: the server's Retry-After, -1 when
// none. A library without this export is asked again at once.
typedef int (*GetLastServiceAnswerFn)(int* httpStatus, int* retryAfterSeconds);

#define NURV_EXPORT_RETRIEVE "RetrieveUpdateInfoForProduct"
#define NURV_EXPORT_FREE "FreeUpdateInfo"
#define NURV_EXPORT_PROXY "GetProxyServerDetails"
#define NURV_EXPORT_ENVIRONMENT "GetCurrentEnvironment"
#define NURV_EXPORT_LAST_ANSWER "GetLastServiceAnswer"

#ifdef __cplusplus
}
#endif
