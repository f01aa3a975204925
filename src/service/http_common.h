#pragma once
// The parts of the REST client that do not depend on the HTTP stack underneath: request
// checks, the redirect rule, status and body findings, and the fixed messages. Each edition's
// transfer file (libcurl or WinHTTP) builds on these. Internal to the http library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/http.h"

namespace kestrova::http_detail {

inline constexpr char kUserAgent[] = "KestrovaDesktopNative/1.0";
inline constexpr int kResolveTimeoutMs = 10'000;
inline constexpr int kConnectTimeoutMs = 10'000;
inline constexpr int kSendTimeoutMs = 15'000;
inline constexpr int kReceiveTimeoutMs = 15'000;
inline constexpr int kMaxRedirects = 10;
inline constexpr std::size_t kReadChunkBytes = 8'192;

// Scheme ("http" or "https", lower case), host (lower case) and port of a URL.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

// A URL's host as it may be connected to: a registered name (RFC 3986 reg-name characters)
// or an IPv6 literal in brackets. An unclosed bracket, a space or an "@" is refused.
bool isValidHost(const std::string& host);
// An HTTP method token (RFC 9110 tchar).
bool isMethodToken(const std::string& method);
// A bearer token that can go into a header: valid UTF-8 without control characters (a line
// break would start a header of the caller's choosing). The empty token is not checked here.
bool isUsableBearer(const std::string& bearer);

// One request to one URL of a redirect chain.
struct Hop {
    std::string url;
    std::string method;
    bool sendBody = false;
    bool sendBearer = false;
};

bool isRedirect(long status);
// The next hop after a redirect from current (at currentOrigin) to location (at target);
// false when it is not followed and the redirect response itself becomes the result. An
// HTTPS request never continues over plain HTTP; the bearer token only goes to the origin
// the caller asked for (requested).
bool nextHop(const Hop& current, const Origin& currentOrigin, long status, const std::string& location,
             const Origin& target, const Origin& requested, Hop& next);
// Whether a response to this method and status carries a body at all.
bool bodyExpected(const std::string& method, long status);

HttpResponse failure(const std::string& error, bool retryable);
// " (WinHTTP error N)." with the edition's library error number N.
std::string libraryErrorSuffix(long code);
std::string notCompletedMessage(long code);
std::string statusUnreadableMessage(long code);
std::string bodyInterruptedMessage(long code);
std::string truncatedMessage(std::uint64_t expected, std::size_t received);

// Decimal digits only, at most 19 of them.
std::optional<std::uint64_t> parseDecimal(std::string_view text);

// ok, the returned-HTTP message with the server's own text, and retryable, from status and body.
void finishStatus(HttpResponse& response);

}  // namespace kestrova::http_detail
