#pragma once
// What the HTTP client's failure lines look like in each edition, for the suites that see them
// (the HTTP client's own and those of its callers).

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kestrova::test {

// The HTTP stack's own error numbers in "(WinHTTP error N)": libcurl's in the Linux edition,
// WinHTTP's in the Windows edition. The phrase around the number is ours; the number is the
// stack's, passed through. Where Windows and Wine's WinHTTP give different numbers for one
// finding, both are listed: a refused certificate is 12175 (secure failure) on Windows and
// 12157 (secure channel error) under Wine; a silent server is 12002 (time-out) on Windows,
// while Wine passes on the socket's 10060.
struct LibraryErrors {
    std::vector<long> timedOut;          // no answer within the receive time-out
    std::vector<long> cannotConnect;     // nothing listens on the port
    std::vector<long> untrustedServer;   // certificate not signed by a trusted CA
    std::vector<long> wrongHostName;     // trusted certificate for another host name
    std::vector<long> tooManyRedirects;  // the redirect chain runs past ten hops
    // Request headers the stack adds beyond those the client sends on purpose.
    std::vector<std::string> stackHeaders;
};
#ifdef _WIN32
inline const LibraryErrors kLibraryErrors{{12002, 10060}, {12029}, {12175, 12157}, {12175, 12157}, {12156}, {"connection"}};
#else
inline const LibraryErrors kLibraryErrors{{28}, {7}, {60}, {60}, {47}, {}};
#endif

// The same message for one of the given numbers, or (with none given) for any decimal number.
MATCHER_P(IsNotCompletedWith, codes,
          "is \"The API request could not be completed (WinHTTP error N).\" with an expected N")
{
    const std::string prefix = "The API request could not be completed (WinHTTP error ";
    const std::string suffix = ").";
    const std::string& text = arg;
    if (text.size() <= prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string number = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 9) return false;
    const std::vector<long>& allowed = codes;
    return allowed.empty() || std::find(allowed.begin(), allowed.end(), std::stol(number)) != allowed.end();
}

inline auto requestNotCompleted(const std::vector<long>& codes = {})
{
    return IsNotCompletedWith(codes);
}

}  // namespace kestrova::test
