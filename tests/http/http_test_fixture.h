#pragma once
// Shared set-up of the HTTP client suites: the client trusts exactly the run's throwaway CA
// (on Linux through the CA bundle it is given; in the Windows edition the CA is in the user's
// "Root" store, which the first call of sharedTestCertificates() sees to).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "https_stand_in.h"
#include "service/http.h"

namespace kestrova::test {

// The HTTP stack's own error numbers in "(WinHTTP error N)": libcurl's in the Linux edition,
// WinHTTP's in the Windows edition (the numbers Wine's WinHTTP gives too).
struct LibraryErrors {
    long timedOut;          // no answer within the receive time-out
    long cannotConnect;     // nothing listens on the port
    long untrustedServer;   // certificate not signed by a trusted CA
    long wrongHostName;     // trusted certificate for another host name
    long tooManyRedirects;  // the redirect chain runs past ten hops
};
#ifdef _WIN32
inline constexpr LibraryErrors kLibraryErrors{12002, 12029, 12175, 12175, 12156};
#else
inline constexpr LibraryErrors kLibraryErrors{28, 7, 60, 60, 47};
#endif

// "The API request could not be completed (WinHTTP error N)." for one N.
inline std::string notCompleted(long code)
{
    return "The API request could not be completed (WinHTTP error " + std::to_string(code) + ").";
}

// A loopback port on which nothing listens: one that was free a moment ago.
std::uint16_t closedLoopbackPort();

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setHttpsCaBundle(sharedTestCertificates().caPem);
        ASSERT_TRUE(server.ok()) << server.error();
    }
    void TearDown() override { setHttpsCaBundle(""); }

    HttpsStandIn server;
};

// "The API request could not be completed (WinHTTP error N)." with any N.
inline ::testing::Matcher<const std::string&> requestNotCompleted()
{
    return ::testing::MatchesRegex(R"(The API request could not be completed \(WinHTTP error [0-9]+\)\.)");
}

}  // namespace kestrova::test
