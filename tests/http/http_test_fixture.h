#pragma once
// Shared set-up of the HTTP client suites: the client trusts exactly the run's throwaway CA.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "https_stand_in.h"
#include "service/http.h"

namespace kestrova::test {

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
