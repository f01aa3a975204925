// The CA bundle the Linux edition verifies servers against (the Windows edition verifies
// against the Windows certificate store and takes no bundle): nothing else is trusted, and a
// bundle that cannot be read trusts nothing.

#include <string>

#include "http_test_fixture.h"

namespace kestrova::test {
namespace {

constexpr char kToken[] = "key|printer-1|secret";

TEST_F(HttpClientTest, SystemStoreDoesNotTrustTheTestCa)
{
    setHttpsCaBundle("");
    const HttpResponse response = httpRequest(server.url("/x"), u"GET", "", kToken);

    EXPECT_THAT(response.error, requestNotCompleted(kLibraryErrors.untrustedServer));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpClientTest, MissingCaBundleFailsInsteadOfTrustingAnything)
{
    setHttpsCaBundle(sharedTestCertificates().directory + "/no-such-bundle.pem");
    const HttpResponse response = httpRequest(server.url("/x"), u"GET", "", kToken);

    EXPECT_FALSE(response.ok);
    EXPECT_THAT(response.error, requestNotCompleted());
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace kestrova::test
