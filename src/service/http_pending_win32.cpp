// Placeholder HTTP client of the Windows edition, replaced by the WinHTTP client. Every
// request fails at once, before anything is sent, so callers take their failure paths.

#include "service/http.h"

namespace kestrova {

HttpResponse httpRequest(const std::string&, const std::u16string&, const std::string&, const std::string&)
{
    HttpResponse response;
    response.error = "HTTPS requests are not available in this build.";
    return response;
}

HttpResponse postJsonWithRetry(const std::string& url, const std::string& body, const std::string& bearer)
{
    return httpRequest(url, u"POST", body, bearer);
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
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

void setHttpsCaBundle(const std::string&) {}

}  // namespace kestrova
