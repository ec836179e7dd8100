#pragma once
// HTTPS GET with a cookie jar that keeps the login session across requests, through
// libcurl in-process, so that credentials never appear on a command line.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "PinnedKey.h"

typedef void CURL;
typedef void CURLSH;

namespace quastor {

// Session cookies shared by every request of one client.
class CookieJar {
public:
    CookieJar();
    ~CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;
    bool Ok() const { return m_share != nullptr; }
    CURLSH* Handle() const { return m_share; }

private:
    CURLSH* m_share = nullptr;
};

struct Response {
    bool transportOk = false;  // a response arrived (status line and headers)
    bool bodyOk = false;       // ... and its whole body was read
    bool unreachable = false;  // no connection to the server could be made at all
    long status = 0;
    std::string body;
    // On failure: the client's description of the cause. Never holds the request
    // address or any of the client's secrets.
    std::string cause;
};

struct ClientOptions {
    long timeoutMs = 30000;  // whole request, redirects included
    // Shared by every request of the client: each gets its own time-out or the time left,
    // whichever is less, and none is sent once it has passed.
    std::chrono::steady_clock::time_point runDeadline = std::chrono::steady_clock::time_point::max();
    std::string pinnedCertificate;  // PEM file the loopback host must present; empty: accept its own
    int maxRedirects = 10;
    size_t maxBodyBytes = 1024 * 1024;  // a longer answer is a failed request
    std::vector<std::string> secrets;   // texts to keep out of every cause text
};

// Certificate policy: the local print server's own certificate is accepted only on the
// loopback host (exactly localhost, 127.0.0.1 or ::1), and connections for that host may
// only go to a loopback address. Every other host is verified against the system's
// authorities. The policy is decided again for every redirect hop.
class HttpsClient {
public:
    HttpsClient(CookieJar& jar, ClientOptions options);
    ~HttpsClient();
    HttpsClient(const HttpsClient&) = delete;
    HttpsClient& operator=(const HttpsClient&) = delete;

    bool Ok() const { return m_curl != nullptr; }
    Response Get(const std::string& url);

    static bool IsLoopbackHost(const std::string& host);

private:
    std::string Scrub(std::string text, const std::string& url) const;

    CookieJar& m_jar;
    ClientOptions m_options;
    std::unique_ptr<PinnedKeyFile> m_pinnedKey;  // the pinned certificate's key, when one is pinned
    CURL* m_curl = nullptr;
};

}  // namespace quastor
