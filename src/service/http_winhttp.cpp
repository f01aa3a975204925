// The REST client's transfer on WinHTTP (Windows edition): one synchronous session per
// request and per redirect hop, closed again before the call returns.
//
// WinHTTP's own redirect handling is switched off and redirects are followed here by the
// shared rule, as in the Linux edition: an HTTPS request never continues over plain HTTP, and
// the bearer token only goes to the scheme, host and port the caller asked for (WinHTTP would
// repeat the caller's headers, the token among them, to any host). The redirect policy that
// refuses HTTPS to HTTP stays set on every secure request all the same.

#include "service/http.h"
#include "service/http_common.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <string>
#include <vector>

#include "service/json.h"

namespace kestrova {

namespace {

using namespace http_detail;

// ERROR_WINHTTP_REDIRECT_FAILED: what WinHTTP itself reports when a chain runs too long.
constexpr DWORD kRedirectFailed = 12156;

class InternetHandle {
public:
    InternetHandle() = default;
    explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
    ~InternetHandle()
    {
        if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;

    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_ = nullptr;
};

std::wstring wide(const std::u16string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::string narrow(const wchar_t* text, std::size_t length)
{
    return utf16ToUtf8(std::u16string(text, text + length));
}

// One URL as WinHttpCrackUrl splits it.
struct CrackedUrl {
    Origin origin;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring pathAndQuery;  // the URL path followed by the extra information
    bool secure = false;
};

bool crackUrl(const std::string& url, CrackedUrl& cracked)
{
    const std::wstring text = wide(utf8ToUtf16(url));
    if (text.empty()) return false;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts)) return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
    if (parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) return false;

    cracked.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    cracked.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    cracked.port = parts.nPort;
    if (parts.lpszUrlPath != nullptr) cracked.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr && parts.dwExtraInfoLength > 0)
        cracked.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // A fragment names a place in the document; it is not part of the request.
    if (const std::size_t hash = cracked.pathAndQuery.find(L'#'); hash != std::wstring::npos)
        cracked.pathAndQuery.erase(hash);
    if (cracked.pathAndQuery.empty()) cracked.pathAndQuery = L"/";

    cracked.origin.scheme = cracked.secure ? "https" : "http";
    cracked.origin.host = narrow(cracked.host.data(), cracked.host.size());
    for (char& c : cracked.origin.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    cracked.origin.port = std::to_string(cracked.port);
    return isValidHost(cracked.origin.host);
}

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// A path with its "." and ".." segments taken out (RFC 3986, section 5.2.4); a query after
// the path is kept as it is.
std::string withoutDotSegments(const std::string& pathAndQuery)
{
    const std::size_t queryStart = pathAndQuery.find('?');
    std::string input = pathAndQuery.substr(0, queryStart);
    const std::string query = queryStart == std::string::npos ? std::string() : pathAndQuery.substr(queryStart);
    std::string output;
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) {
            input.erase(0, 3);
        } else if (input.rfind("./", 0) == 0) {
            input.erase(0, 2);
        } else if (input.rfind("/./", 0) == 0) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.rfind("/../", 0) == 0 || input == "/..") {
            input = input.size() == 3 ? "/" : input.substr(3);
            const std::size_t cut = output.rfind('/');
            output.erase(cut == std::string::npos ? 0 : cut);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            const std::size_t next = input.find('/', input.front() == '/' ? 1 : 0);
            output += input.substr(0, next);
            input.erase(0, next == std::string::npos ? input.size() : next);
        }
    }
    return output + query;
}

// A Location value made absolute against the URL that answered with it.
std::string resolveLocation(const std::string& base, const Origin& baseOrigin, const std::string& location)
{
    const std::size_t colon = location.find(':');
    const std::size_t firstSlash = location.find('/');
    if (colon != std::string::npos && (firstSlash == std::string::npos || colon < firstSlash)) return location;
    if (startsWithNoCase(location, "//")) return baseOrigin.scheme + ":" + location;

    const std::size_t authorityStart = base.find("://");
    const std::size_t pathStart = base.find_first_of("/?#", authorityStart == std::string::npos ? 0 : authorityStart + 3);
    const std::string authority = pathStart == std::string::npos ? base : base.substr(0, pathStart);
    std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) path = "/";

    if (location.empty()) return authority + path;
    if (location.front() == '/') return authority + withoutDotSegments(location);
    if (location.front() == '?') return authority + path + location;
    return authority + withoutDotSegments(path.substr(0, path.rfind('/') + 1) + location);
}

// The text of one response header; false when the response has none.
bool queryHeaderText(HINTERNET request, DWORD info, std::string& value)
{
    DWORD size = 0;
    WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, buffer.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return false;
    value = narrow(buffer.data(), size / sizeof(wchar_t));
    return true;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads the rest of the body into response; false (with error and retryable set) when the
// transfer broke off.
bool readBody(HINTERNET request, HttpResponse& response)
{
    std::vector<char> buffer(kReadChunkBytes);
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) {
            response.error = bodyInterruptedMessage(static_cast<long>(GetLastError()));
            response.retryable = true;
            return false;
        }
        if (available == 0) return true;
        const DWORD wanted = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
        DWORD received = 0;
        if (!WinHttpReadData(request, buffer.data(), wanted, &received) || received == 0 || received > wanted) {
            response.error = bodyInterruptedMessage(static_cast<long>(GetLastError()));
            response.retryable = true;
            return false;
        }
        response.body.append(buffer.data(), received);
    }
}

// What one hop ended in: a final response, or a redirect to follow.
struct HopResult {
    HttpResponse response;
    bool redirected = false;
    Hop next;
};

HopResult exchange(const Hop& hop, const CrackedUrl& target, const std::string& body, const std::string& bearer,
                   const Origin& requested)
{
    HopResult result;
    InternetHandle session(WinHttpOpen(wide(utf8ToUtf16(kUserAgent)).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session || !WinHttpSetTimeouts(session.get(), kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs,
                                        kReceiveTimeoutMs)) {
        result.response = failure("Could not initialize the Windows HTTP client.", false);
        return result;
    }
    InternetHandle connection(WinHttpConnect(session.get(), target.host.c_str(), target.port, 0));
    if (!connection) {
        result.response = failure("Could not open the API connection.", false);
        return result;
    }
    const std::wstring method = wide(utf8ToUtf16(hop.method));
    InternetHandle request(WinHttpOpenRequest(connection.get(), method.c_str(), target.pathAndQuery.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              target.secure ? WINHTTP_FLAG_SECURE : 0));
    bool ready = static_cast<bool>(request);
    if (ready && target.secure) {
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
        ready = WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    }
    if (ready) {
        // The receive time-out also bounds the wait for the response headers, as it does on
        // Windows; Wine's WinHTTP waits for them without end unless told.
        DWORD headersTimeout = kReceiveTimeoutMs;
        ready = WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersTimeout,
                                 sizeof headersTimeout);
    }
    if (ready) {
        DWORD disabled = WINHTTP_DISABLE_REDIRECTS;
        ready = WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
    }
    const std::string& sent = hop.sendBody ? body : std::string();
    if (!ready || sent.size() > MAXDWORD) {
        result.response = failure("Could not open the API connection.", false);
        return result;
    }

    std::wstring headers;
    if (hop.sendBearer) headers += L"Authorization: Bearer " + wide(utf8ToUtf16(bearer)) + L"\r\n";
    if (!sent.empty()) headers += L"Content-Type: application/json\r\n";
    const DWORD size = static_cast<DWORD>(sent.size());
    if (!WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1),
                            sent.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(sent.data()), size, size, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        result.response = failure(notCompletedMessage(static_cast<long>(GetLastError())), true);
        return result;
    }

    HttpResponse& response = result.response;
    DWORD status = 0;
    DWORD statusSize = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX)) {
        response = failure(statusUnreadableMessage(static_cast<long>(GetLastError())), true);
        return result;
    }
    response.status = status;

    if (isRedirect(static_cast<long>(status))) {
        std::string location;
        CrackedUrl destination;
        if (queryHeaderText(request.get(), WINHTTP_QUERY_LOCATION, location)) {
            const std::string absolute = resolveLocation(hop.url, target.origin, trimmed(location));
            if (crackUrl(absolute, destination) &&
                nextHop(hop, target.origin, static_cast<long>(status), absolute, destination.origin, requested,
                        result.next)) {
                result.redirected = true;
                return result;
            }
        }
    }

    std::string lengthText;
    std::string transferEncoding;
    const bool hasLength = queryHeaderText(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, lengthText);
    const bool chunked = queryHeaderText(request.get(), WINHTTP_QUERY_TRANSFER_ENCODING, transferEncoding);
    const auto parsedLength = hasLength && !chunked ? parseDecimal(trimmed(lengthText)) : std::nullopt;
    const bool announced = parsedLength.has_value();
    const std::uint64_t announcedLength = parsedLength.value_or(0);

    if (!readBody(request.get(), response)) {
        // The connection ended before the announced length: the same finding as a short body.
        if (announced && response.body.size() < announcedLength)
            response.error = truncatedMessage(announcedLength, response.body.size());
        return result;
    }
    if (announced && bodyExpected(hop.method, static_cast<long>(status)) && announcedLength != response.body.size()) {
        response.error = truncatedMessage(announcedLength, response.body.size());
        response.retryable = true;
        return result;
    }
    finishStatus(response);
    return result;
}

}  // namespace

HttpResponse httpRequest(const std::string& url, const std::u16string& method, const std::string& body,
                         const std::string& bearer)
{
    if (utf8ToUtf16(url).empty()) return failure("The request URL is invalid UTF-8.", false);
    CrackedUrl target;
    if (!crackUrl(url, target)) return failure("Could not parse the API URL.", false);
    const std::string methodName = utf16ToUtf8(method);
    if (!isMethodToken(methodName) || (!bearer.empty() && !isUsableBearer(bearer)))
        return failure("Could not open the API connection.", false);

    const Origin requested = target.origin;
    Hop hop{url, methodName, !body.empty(), !bearer.empty()};
    for (int redirects = 0;; ++redirects) {
        HopResult result = exchange(hop, target, body, bearer, requested);
        if (!result.redirected) return std::move(result.response);
        if (redirects == kMaxRedirects) return failure(notCompletedMessage(kRedirectFailed), true);
        hop = std::move(result.next);
        if (!crackUrl(hop.url, target)) return failure("Could not parse the API URL.", false);
    }
}

// WinHTTP verifies servers against the Windows certificate store; a bundle file has no part
// in it, so the path is not kept.
void setHttpsCaBundle(const std::string&) {}

}  // namespace kestrova
