// The REST client's transfer on the libcurl easy interface (Linux edition). Messages keep
// the wording of the Windows edition ("WinHTTP error N"); on this edition N is the libcurl
// error number.
//
// Redirects are followed here rather than by libcurl so that the shared redirect rule stays
// in our hands: an HTTPS request never continues over plain HTTP (the redirect response
// itself is returned, as a non-2xx status), and the bearer token only goes to the scheme,
// host and port of the URL the caller asked for.

#include "service/http.h"
#include "service/http_common.h"

#include <curl/curl.h>

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "service/json.h"

namespace kestrova {

namespace {

using namespace http_detail;

// Name resolution and connect (TLS handshake included) share the connect time-out.
constexpr long kStallSeconds = kReceiveTimeoutMs / 1000;  // no byte sent or received for this long ends the request
constexpr std::string_view kLoopbackHosts = "localhost,127.0.0.1,::1";

std::mutex caBundleMutex;
std::string caBundlePath;  // guarded by caBundleMutex; empty = the system store

CURLcode globalInitResult()
{
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

std::string currentCaBundle()
{
    std::lock_guard<std::mutex> lock(caBundleMutex);
    return caBundlePath;
}

// The proxy exclusions of the environment plus loopback, which is never reached through a proxy.
std::string noProxyList()
{
    const char* fromEnvironment = std::getenv("no_proxy");
    if (fromEnvironment == nullptr || *fromEnvironment == '\0') fromEnvironment = std::getenv("NO_PROXY");
    std::string list(kLoopbackHosts);
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') list = std::string(fromEnvironment) + "," + list;
    return list;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Scheme, host and port of a URL; false when it cannot be split or is not HTTP(S).

bool splitUrl(const std::string& url, Origin& origin)
{
    CURLU* handle = curl_url();
    if (handle == nullptr) return false;
    bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    ok = ok && curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
         curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
         curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (ok) {
        origin.scheme = scheme;
        origin.host = host;
        origin.port = port;
        for (char& c : origin.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ok = (origin.scheme == "https" || origin.scheme == "http") && !origin.host.empty();
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(handle);
    return ok;
}

// What one exchange (one hop of a redirect chain) delivered.
struct Exchange {
    long status = 0;             // from the status line of the current response
    bool headersComplete = false;  // the final (non-1xx) response's headers were all read
    std::optional<std::uint64_t> contentLength;
    bool chunked = false;
    std::string body;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context)
{
    auto* exchange = static_cast<Exchange*>(context);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (startsWithNoCase(line, "HTTP/")) {
        // A new response begins (after an interim 1xx one, say): forget the previous headers.
        exchange->status = 0;
        exchange->headersComplete = false;
        exchange->contentLength.reset();
        exchange->chunked = false;
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            if (auto code = parseDecimal(trim(line.substr(space + 1, 3)))) exchange->status = static_cast<long>(*code);
        }
    } else if (trim(line).empty()) {
        exchange->headersComplete = exchange->status >= 200;
    } else if (startsWithNoCase(line, "content-length:")) {
        exchange->contentLength = parseDecimal(trim(line.substr(15)));
    } else if (startsWithNoCase(line, "transfer-encoding:")) {
        exchange->chunked = true;
    }
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context)
{
    auto* exchange = static_cast<Exchange*>(context);
    exchange->body.append(data, size * count);
    return size * count;
}

struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlListDeleter>;

bool appendHeader(HeaderList& list, const std::string& header)
{
    curl_slist* grown = curl_slist_append(list.get(), header.c_str());
    if (grown == nullptr) return false;
    list.release();
    list.reset(grown);
    return true;
}

bool setCommonOptions(CURL* curl, Exchange& exchange, const std::string& noProxy)
{
    const std::string caBundle = currentCaBundle();
    bool ok = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeoutMs)) == CURLE_OK &&
              // Below one byte per second for 15 s: the send or receive timed out.
              curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str()) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
    if (ok && !caBundle.empty()) {
        // Only the chosen bundle is trusted, not the system directory beside it.
        ok = curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str()) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    }
    return ok;
}

bool setHopOptions(CURL* curl, const Hop& hop, const std::string& body, const std::string& bearer, HeaderList& headers)
{
    headers.reset();
    // libcurl would add "Accept: */*", "Expect: 100-continue" on larger bodies and a form
    // Content-Type on POST; none of them is part of this client's requests.
    bool ok = appendHeader(headers, "Accept:") && appendHeader(headers, "Expect:");
    if (ok && hop.sendBearer) ok = appendHeader(headers, "Authorization: Bearer " + bearer);
    if (ok) ok = appendHeader(headers, hop.sendBody ? "Content-Type: application/json" : "Content-Type:");
    if (!ok) return false;

    ok = curl_easy_setopt(curl, CURLOPT_URL, hop.url.c_str()) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_NOBODY, 0L) == CURLE_OK;
    if (!ok) return false;
    if (hop.method == "POST" || hop.sendBody) {
        // Never a null pointer: libcurl would then read the body from its read callback (stdin).
        const char* content = hop.sendBody ? body.c_str() : "";
        const curl_off_t size = hop.sendBody ? static_cast<curl_off_t>(body.size()) : 0;
        ok = curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, size) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_POSTFIELDS, content) == CURLE_OK;
    } else if (hop.method == "HEAD") {
        ok = curl_easy_setopt(curl, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else {
        ok = curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    }
    if (ok && hop.method != "POST" && hop.method != "GET" && hop.method != "HEAD")
        ok = curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str()) == CURLE_OK;
    return ok;
}

// The next hop of a redirect; false when it is not followed and the redirect response
// itself becomes the result.
bool nextHop(CURL* curl, const Hop& current, long status, const Origin& requested, Hop& next)
{
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) return false;
    Origin currentOrigin;
    Origin target;
    if (!splitUrl(current.url, currentOrigin) || !splitUrl(location, target)) return false;
    return http_detail::nextHop(current, currentOrigin, status, location, target, requested, next);
}

// The response whose headers were read but whose body transfer failed.
HttpResponse bodyFailure(CURLcode result, Exchange& exchange)
{
    HttpResponse response;
    response.status = static_cast<std::uint32_t>(exchange.status);
    response.body = std::move(exchange.body);
    response.retryable = true;
    // The connection ended before the announced length: the same finding as a short body.
    if (result == CURLE_PARTIAL_FILE && exchange.contentLength && !exchange.chunked) {
        response.error = truncatedMessage(*exchange.contentLength, response.body.size());
    } else {
        response.error = bodyInterruptedMessage(result);
    }
    return response;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

HttpResponse httpRequest(const std::string& url, const std::u16string& method, const std::string& body,
                         const std::string& bearer)
{
    if (utf8ToUtf16(url).empty()) return failure("The request URL is invalid UTF-8.", false);
    Origin requested;
    if (!splitUrl(url, requested)) return failure("Could not parse the API URL.", false);
    if (globalInitResult() != CURLE_OK) return failure("Could not initialize the Windows HTTP client.", false);
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return failure("Could not initialize the Windows HTTP client.", false);

    const std::string methodName = utf16ToUtf8(method);
    if (!isMethodToken(methodName) || (!bearer.empty() && !isUsableBearer(bearer)))
        return failure("Could not open the API connection.", false);

    Exchange exchange;
    const std::string noProxy = noProxyList();
    if (!setCommonOptions(curl.get(), exchange, noProxy)) return failure("Could not open the API connection.", false);

    Hop hop{url, methodName, !body.empty(), !bearer.empty()};
    HeaderList headers;
    for (int redirects = 0;; ++redirects) {
        exchange = Exchange{};
        if (!setHopOptions(curl.get(), hop, body, bearer, headers))
            return failure("Could not open the API connection.", false);

        const CURLcode result = curl_easy_perform(curl.get());
        if (result != CURLE_OK) {
            if (exchange.headersComplete) return bodyFailure(result, exchange);
            return failure(notCompletedMessage(result), true);
        }

        long status = 0;
        const CURLcode statusResult = curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (statusResult != CURLE_OK || status <= 0) {
            const CURLcode code = statusResult != CURLE_OK ? statusResult : CURLE_WEIRD_SERVER_REPLY;
            return failure(statusUnreadableMessage(code), true);
        }

        if (isRedirect(status)) {
            Hop next;
            if (nextHop(curl.get(), hop, status, requested, next)) {
                if (redirects == kMaxRedirects)
                    return failure(notCompletedMessage(CURLE_TOO_MANY_REDIRECTS), true);
                hop = std::move(next);
                continue;
            }
        }

        HttpResponse response;
        response.status = static_cast<std::uint32_t>(status);
        response.body = std::move(exchange.body);
        if (exchange.contentLength && !exchange.chunked && bodyExpected(hop.method, status) &&
            *exchange.contentLength != response.body.size()) {
            response.error = truncatedMessage(*exchange.contentLength, response.body.size());
            response.retryable = true;
            return response;
        }
        finishStatus(response);
        return response;
    }
}

void setHttpsCaBundle(const std::string& path)
{
    std::lock_guard<std::mutex> lock(caBundleMutex);
    caBundlePath = path;
}

}  // namespace kestrova
