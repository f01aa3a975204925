#pragma once
// Synchronous HTTPS requests for the service's REST calls: WinHTTP underneath in the Windows
// edition, libcurl in the Linux edition. Peer and host verification is always on.

#include <cstdint>
#include <string>

namespace kestrova {

struct HttpResponse {
    bool ok = false;
    bool retryable = false;
    std::uint32_t status = 0;
    std::string body;
    std::string error;
};

// One request, no retry. method is u"GET" or u"POST".
HttpResponse httpRequest(const std::string& url, const std::u16string& method, const std::string& body,
                         const std::string& bearer);
// POST repeated on retryable failures: at most three attempts, 250 ms then 500 ms apart.
HttpResponse postJsonWithRetry(const std::string& url, const std::string& body, const std::string& bearer);
// Encoding of one query-string value.
std::string percentEncode(const std::string& text);

// The CA bundle that HTTPS peers are verified against; empty means the system store.
// Process-wide; set before the first request. Linux edition only: WinHTTP verifies against
// the Windows certificate store, and the Windows edition ignores the bundle.
void setHttpsCaBundle(const std::string& path);

}  // namespace kestrova
