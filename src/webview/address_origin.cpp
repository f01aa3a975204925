/*
 * Reduces a textual web address to its origin string, or to an empty string when any part cannot
 * be read with certainty. addressOrigin lowers and checks the scheme, cuts out the authority,
 * drops any user information, splits the host from the port, checks each with the helpers and
 * rebuilds the origin. sameAddressOrigin compares two such results.
 */
#include "webview/address_origin.h"

namespace kestrova {

namespace {

// Lowers ASCII letters only; any other byte, including UTF-8 bytes, passes through unchanged and
// then fails the host checks.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Checks lower case only, because the authority is lowered before any host check runs.
bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool isHostName(const std::string& host)
{
    if (host.empty()) return false;
    for (char c : host) {
        if (!isLetterOrDigit(c) && c != '.' && c != '-') return false;
    }
    return true;
}

bool isBracketedAddress(const std::string& host)
{
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    for (std::size_t i = 1; i + 1 < host.size(); ++i) {
        const char c = host[i];
        if (!isLetterOrDigit(c) && c != ':' && c != '.') return false;
    }
    return true;
}

// The port's digits; false when they are not a port number. Empty means the default.
bool readPort(const std::string& digits, unsigned& port)
{
    port = 0;
    if (digits.empty()) return true;
    // Five digits at most keeps the sum below 100000, so the unsigned arithmetic cannot overflow;
    // "00080" still reads as 80.
    if (digits.size() > 5) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    // An empty port, as in "host:", has already returned with port 0; an explicit "0" fails here.
    return port >= 1 && port <= 65535;
}

}  // namespace

std::string addressOrigin(const std::string& address)
{
    const std::size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos) return {};
    std::string scheme;
    for (std::size_t i = 0; i < schemeEnd; ++i) scheme.push_back(lower(address[i]));
    unsigned defaultPort = 0;
    if (scheme == "https") {
        defaultPort = 443;
    } else if (scheme == "http") {
        defaultPort = 80;
    } else {
        return {};
    }

    const std::size_t authorityStart = schemeEnd + 3;
    std::size_t authorityEnd = address.find_first_of("/?#\\", authorityStart);
    if (authorityEnd == std::string::npos) authorityEnd = address.size();
    std::string authority = address.substr(authorityStart, authorityEnd - authorityStart);
    const std::size_t userEnd = authority.rfind('@');
    if (userEnd != std::string::npos) authority.erase(0, userEnd + 1);
    for (char& c : authority) c = lower(c);

    std::string host;
    std::string portDigits;
    // A bracketed host is split at its first ']', because the colons inside it belong to the
    // address and not to the port.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return {};
        host = authority.substr(0, close + 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return {};
            portDigits = rest.substr(1);
        }
        if (!isBracketedAddress(host)) return {};
    } else {
        // For any other host the first colon starts the port; with no colon, substr with npos
        // takes the whole authority as the host.
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) portDigits = authority.substr(colon + 1);
        if (!isHostName(host)) return {};
    }

    unsigned port = 0;
    if (!readPort(portDigits, port)) return {};
    std::string origin = scheme + "://" + host;
    if (port != 0 && port != defaultPort) origin += ":" + std::to_string(port);
    return origin;
}

bool sameAddressOrigin(const std::string& first, const std::string& second)
{
    const std::string origin = addressOrigin(first);
    // An empty origin never matches, so two unreadable addresses never count as the same origin.
    return !origin.empty() && origin == addressOrigin(second);
}

}  // namespace kestrova
