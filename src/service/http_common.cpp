// The REST client's rules that both HTTP stacks share: what a request may carry, which
// redirects are followed, how an answer becomes ok, retryable and an error line, the retry
// loop, and the query-string encoding.

#include "service/http_common.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "service/json.h"

namespace kestrova {

namespace http_detail {

// Shared request rules for the HTTP transfer code: checks on the host, method and bearer token
// before anything is sent, the decision whether a redirect is followed and with what method, body
// and token, and the conversion of a status and body into ok, retryable and an error line. The
// message builders keep error wording the same on every transfer path. postJsonWithRetry repeats
// httpRequest on retryable failures, and percentEncode escapes text for query strings.
bool isValidHost(const std::string& host)
{
    if (host.empty()) return false;
    if (host.front() == '[') {
        if (host.size() < 4 || host.back() != ']') return false;
        // The scan starts after the opening bracket, so the first disallowed character must be the
        // closing bracket at the last index. For "[::1]", find returns 4, which equals size - 1.
        return host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
    }
    for (char c : host) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // A space, "@" or "/" falls outside this set, so the host is refused.
        if (!alnum && std::string_view("-._~%!$&'()*+,;=").find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool isMethodToken(const std::string& method)
{
    if (method.empty()) return false;
    for (char c : method) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool isUsableBearer(const std::string& bearer)
{
    // Callers pass only non-empty tokens, so an empty conversion means the bytes did not convert
    // and the token is refused.
    if (utf8ToUtf16(bearer).empty()) return false;
    for (unsigned char c : bearer) {
        // CR and LF fall below 0x20, so a token cannot end the Authorization header line; tab is
        // still allowed.
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool nextHop(const Hop& current, const Origin& currentOrigin, long status, const std::string& location,
             const Origin& target, const Origin& requested, Hop& next)
{
    // The caller returns the redirect response itself, and next is left untouched.
    if (currentOrigin.scheme == "https" && target.scheme != "https") return false;
    next.url = location;
    next.method = current.method;
    // A 307 or 308 keeps the method and body unchanged, and a 303 answering HEAD stays HEAD.
    next.sendBody = current.sendBody;
    // 303 always, and 301/302 after a POST, continue as a body-less GET (what browsers do).
    if ((status == 303 && current.method != "HEAD") || ((status == 301 || status == 302) && current.method == "POST")) {
        next.method = "GET";
        next.sendBody = false;
    }
    // Once the token is dropped it stays dropped, even if a later hop returns to the requested
    // origin, because current.sendBearer is then false.
    next.sendBearer = current.sendBearer && target == requested;
    return true;
}

bool bodyExpected(const std::string& method, long status)
{
    return method != "HEAD" && status != 204 && status != 304;
}

HttpResponse failure(const std::string& error, bool retryable)
{
    HttpResponse response;
    response.error = error;
    response.retryable = retryable;
    return response;
}

std::string libraryErrorSuffix(long code)
{
    return " (WinHTTP error " + std::to_string(code) + ").";
}

std::string notCompletedMessage(long code)
{
    return "The API request could not be completed" + libraryErrorSuffix(code);
}

std::string statusUnreadableMessage(long code)
{
    return "The API response status could not be read" + libraryErrorSuffix(code);
}

std::string bodyInterruptedMessage(long code)
{
    return "The API response body was interrupted" + libraryErrorSuffix(code);
}

std::string truncatedMessage(std::uint64_t expected, std::size_t received)
{
    return "The API response body was truncated (expected " + std::to_string(expected) + " bytes, received " +
           std::to_string(received) + ").";
}

std::optional<std::uint64_t> parseDecimal(std::string_view text)
{
    // At most 19 digits keeps the value below 10^19, which is under 2^64, so the multiply never
    // overflows.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

void finishStatus(HttpResponse& response)
{
    response.ok = response.status >= 200 && response.status <= 299;
    if (response.ok) return;
    const std::uint32_t status = response.status;
    response.error = "The API returned HTTP " + std::to_string(status) + ".";
    // 408, 425, 429 and every 5xx count as transient; other 4xx statuses are final.
    response.retryable = status == 408 || status == 425 || status == 429 || status >= 500;
    JsonValue parsed;
    if (parseJson(response.body, parsed)) {
        // For a 429 with body {"message":"slow down"}, error becomes "The API returned HTTP 429.
        // slow down"; "error" is used only when "message" is empty.
        std::string serverText = jsonStringMember(parsed, "message");
        if (serverText.empty()) serverText = jsonStringMember(parsed, "error");
        if (!serverText.empty()) response.error += " " + serverText;
    }
}

}  // namespace http_detail

HttpResponse postJsonWithRetry(const std::string& url, const std::string& body, const std::string& bearer)
{
    constexpr int kAttempts = 3;
    constexpr std::chrono::milliseconds kFirstPause{250};
    for (int attempt = 0;; ++attempt) {
        HttpResponse response = httpRequest(url, u"POST", body, bearer);
        // The request is made at most three times, and a non-retryable failure returns at once.
        if (response.ok || !response.retryable || attempt == kAttempts - 1) return response;
        // The pause is 250 ms after the first attempt and 500 ms after the second; there is no
        // pause after the last attempt.
        std::this_thread::sleep_for(kFirstPause * (1 << attempt));
    }
}

std::string percentEncode(const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        const bool unreserved = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // A space (0x20) becomes "%20", and each byte of a multi-byte UTF-8 character is
            // escaped separately.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace kestrova
