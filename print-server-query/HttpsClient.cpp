/*
 * Fetches one HTTPS URL with a single reused libcurl easy handle, following redirects itself one
 * hop at a time. Because of that, the certificate and loopback-address policy is chosen afresh
 * from each hop's host. Every request shares session cookies through the CookieJar's share handle
 * and one deadline: the smaller of the client's own time-out and the run deadline. Bodies are
 * capped at maxBodyBytes. Any failure is returned as a Response whose cause text has the URL and
 * the configured secrets scrubbed out.
 */
#include "HttpsClient.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <curl/curl.h>

namespace quastor {

namespace {

// Holds the body read so far. text.size() never exceeds limit, so the subtraction in AppendBody
// cannot wrap.
struct BodySink {
    std::string text;
    size_t limit = 0;
    bool overflowed = false;
};

// Taking less than was offered makes the transfer fail: an answer past the bound is
// never held whole.
size_t AppendBody(char* data, size_t size, size_t count, void* target)
{
    auto* sink = static_cast<BodySink*>(target);
    const size_t bytes = size * count;
    // Example: with limit 10 and 8 bytes held, a 3-byte chunk is refused whole and the transfer
    // stops.
    if (bytes > sink->limit - sink->text.size()) {
        sink->overflowed = true;
        return 0;
    }
    sink->text.append(data, bytes);
    return bytes;
}

bool IsLoopbackAddress(const curl_sockaddr* address)
{
    if (address->family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
            return true;
        // An IPv4-mapped address (::ffff:a.b.c.d) keeps the IPv4 address in its last four bytes,
        // so byte 12 is its first octet.
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// A name that should mean this machine must not lead anywhere else, whatever a resolver says.
curl_socket_t OpenLoopbackSocketOnly(void*, curlsocktype, curl_sockaddr* address)
{
    // Returning CURL_SOCKET_BAD makes libcurl fail this address instead of connecting to it.
    // SOCK_CLOEXEC keeps the socket out of any child process.
    if (!IsLoopbackAddress(address))
        return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string HostOf(const std::string& url)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    // A URL that does not parse gives an empty host. IsLoopbackHost rejects an empty host, so such
    // a URL gets full verification.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::string();
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
        return std::string();
    std::string result(host);
    curl_free(host);
    return result;
}

// Called once a connection is ready (new or reused, TLS included), just before the request goes out.
int NoteConnected(void* connected, char*, char*, int, int)
{
    *static_cast<bool*>(connected) = true;
    return CURL_PREREQFUNC_OK;
}

bool IsRedirectStatus(long status)
{
    // 300 and 304 are not treated as redirects; such a response is returned as the final answer.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

CookieJar::CookieJar()
{
    // If cookie sharing cannot be set up, the share handle is dropped and Ok() turns false. A
    // client built on this jar then never creates its curl handle.
    m_share = curl_share_init();
    if (m_share && curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
        curl_share_cleanup(m_share);
        m_share = nullptr;
    }
}

CookieJar::~CookieJar()
{
    if (m_share)
        curl_share_cleanup(m_share);
}

HttpsClient::HttpsClient(CookieJar& jar, ClientOptions options) : m_jar(jar), m_options(std::move(options))
{
    // Empty secrets are removed because an empty text matches at every position of any text.
    m_options.secrets.erase(std::remove(m_options.secrets.begin(), m_options.secrets.end(), std::string()),
                            m_options.secrets.end());
    // The key file is built once here and reused by every hop to the loopback host.
    if (!m_options.pinnedCertificate.empty())
        m_pinnedKey = std::make_unique<PinnedKeyFile>(m_options.pinnedCertificate);
    if (m_jar.Ok())
        m_curl = curl_easy_init();
}

HttpsClient::~HttpsClient()
{
    if (m_curl)
        curl_easy_cleanup(m_curl);
}

bool HttpsClient::IsLoopbackHost(const std::string& host)
{
    std::string lower(host);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "localhost" || lower == "127.0.0.1" || lower == "::1" || lower == "[::1]";
}

std::string HttpsClient::Scrub(std::string text, const std::string& url) const
{
    std::vector<std::string> hidden = m_options.secrets;
    hidden.push_back(url);
    // Longest first, so a secret that contains a shorter one is hidden whole before the shorter
    // one can split it.
    std::sort(hidden.begin(), hidden.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& secret : hidden) {
        if (secret.empty())
            continue;
        // Each search resumes at the position where the last replacement began.
        for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos))
            text.replace(pos, secret.size(), "***");
    }
    return text;
}

Response HttpsClient::Get(const std::string& firstUrl)
{
    Response response;
    if (!m_curl) {
        response.cause = "the HTTP client could not be created";
        return response;
    }
    // Example: with timeoutMs 30000 and the run deadline 10 s away, the run deadline is used, and
    // a time-out then reports the run's limit.
    const auto ownDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.timeoutMs);
    const bool runLimits = m_options.runDeadline <= ownDeadline;  // the run's end comes first
    const auto deadline = runLimits ? m_options.runDeadline : ownDeadline;
    std::string url = firstUrl;

    for (int hop = 0;; ++hop) {
        // Recomputed on each hop, so all redirects share one budget and each transfer's time-out
        // is only what is left.
        const long remainingMs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (remainingMs <= 0) {
            response.cause = runLimits ? "the run's time limit was reached" : "request timed out";
            return response;
        }

        CURL* c = m_curl;
        curl_easy_reset(c);  // each hop gets exactly the settings its own host calls for
        // Each hop gets a fresh error buffer and body, so a redirect response's body is discarded.
        char errorText[CURL_ERROR_SIZE] = {0};
        BodySink body;
        body.limit = m_options.maxBodyBytes;
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, hop by hop
        // An empty proxy together with NOPROXY "*" keeps any proxy configured in the environment
        // from being used.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
        // Lets libcurl's time-outs work without signals.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, remainingMs);
        curl_easy_setopt(c, CURLOPT_USERAGENT, "Quastor");
        // Through the shared handle, every request on this jar sends and stores the same session
        // cookies, including cookies set by redirect responses.
        curl_easy_setopt(c, CURLOPT_SHARE, m_jar.Handle());
        curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing loaded from disk
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, AppendBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        bool connected = false;
        // The flag turns true only once libcurl has a ready connection, which separates
        // "unreachable" from failures that happen after connecting.
        curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, NoteConnected);
        curl_easy_setopt(c, CURLOPT_PREREQDATA, &connected);

        const std::string host = HostOf(url);
        if (IsLoopbackHost(host)) {
            // Applies only to loopback names: even if a resolver maps localhost elsewhere, no
            // socket to a non-loopback address is opened.
            curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OpenLoopbackSocketOnly);
            if (!m_options.pinnedCertificate.empty() && m_pinnedKey && m_pinnedKey->Ok()) {
                // Trust exactly the print server's own certificate by its key, checked in the
                // handshake; its dates do not matter (a pinned certificate that has expired
                // still names the same server).
                curl_easy_setopt(c, CURLOPT_PINNEDPUBLICKEY, m_pinnedKey->Path().c_str());
                // Chain and host-name checks are off, so the public-key pin alone decides.
                curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
                curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
            } else if (!m_options.pinnedCertificate.empty()) {
                // A pin that holds no readable certificate trusts nothing: verifying against
                // it fails in the handshake.
                curl_easy_setopt(c, CURLOPT_CAINFO, m_options.pinnedCertificate.c_str());
                // A null CAPATH keeps the system's certificate directory out, so the pin file is
                // the only trust store.
                curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
                curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
                curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
            } else {
                // With no pin, the loopback host's certificate is accepted without checks.
                curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
                curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
            }
        } else {
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
            // Other hosts must chain to the system's authorities and match the host name.
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        }

        const CURLcode code = curl_easy_perform(c);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

        if (code != CURLE_OK) {
            // transportOk true with bodyOk false means headers arrived but the body did not, for
            // instance when AppendBody refused more than maxBodyBytes.
            response.transportOk = status > 0;  // headers came; the body broke off
            response.bodyOk = false;
            response.status = status;
            response.unreachable = !connected && (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
                                                  code == CURLE_OPERATION_TIMEDOUT);
            // Overflow is checked first because libcurl then reports only a generic write error.
            // The pin mismatch comes next. Otherwise libcurl's own text is used, with the secrets
            // and the URL scrubbed out.
            response.cause = body.overflowed
                                 ? "the answer is longer than " + std::to_string(m_options.maxBodyBytes) + " bytes"
                             : code == CURLE_SSL_PINNEDPUBKEYNOTMATCH
                                 ? std::string("the server's certificate is not the pinned certificate")
                                 : Scrub(errorText[0] ? errorText : curl_easy_strerror(code), url);
            return response;
        }

        char* location = nullptr;
        // libcurl gives the Location target as an absolute URL even with redirect following turned
        // off. A 3xx response without one is returned as the final answer.
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        if (IsRedirectStatus(status) && location && *location) {
            // With maxRedirects 10, ten redirects are followed and the eleventh redirect response
            // ends the request.
            if (hop + 1 > m_options.maxRedirects) {
                response.cause = "stopped after " + std::to_string(m_options.maxRedirects) + " redirects";
                return response;
            }
            url = location;
            continue;
        }

        // Any final status, including 4xx and 5xx, counts as a complete answer; judging the status
        // is left to the caller.
        response.transportOk = true;
        response.bodyOk = true;
        response.status = status;
        response.body = std::move(body.text);
        return response;
    }
}

}  // namespace quastor
