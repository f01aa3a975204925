#pragma once
// Shared set-up of the HTTP client suites: the client trusts exactly the run's throwaway CA
// (on Linux through the CA bundle it is given; in the Windows edition the CA is in the user's
// "Root" store, which the first call of sharedTestCertificates() sees to).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "http_error_matchers.h"
#include "https_stand_in.h"
#include "service/http.h"

namespace kestrova::test {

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

}  // namespace kestrova::test
