// Peer verification and redirects: the bearer token reaches only the server it was meant for,
// and never travels in clear.

#include <ostream>
#include <string>

#include "http_test_fixture.h"

namespace kestrova::test {
namespace {

// Shared by the tests below: finding it in any recorded request would mean the credentials left
// the client.
constexpr char kToken[] = "key|printer-1|secret";
constexpr char kBody[] = R"({"sdk":1000})";

// Every way a server can fail verification: the request does not complete, and the server
// never sees an HTTP request (so neither the token nor the body left the client).
TEST_F(HttpClientTest, ServerSignedByAnotherCaIsRefused)
{
    // Uses a chain that the fixture's CA bundle does not include, so peer verification must fail.
    HttpsStandIn untrusted(untrustedTestCertificates());
    ASSERT_TRUE(untrusted.ok()) << untrusted.error();
    // The script would let any request that got through succeed and be recorded, so the zero
    // requestCount is the real check.
    untrusted.setResponse("POST", "/register", respond(200, "{}"));

    const HttpResponse response = httpRequest(untrusted.url("/register"), u"POST", kBody, kToken);

    EXPECT_FALSE(response.ok);
    // A failed verification is reported as a retryable transport failure with the untrusted-server
    // code.
    EXPECT_TRUE(response.retryable);
    EXPECT_THAT(response.error, requestNotCompleted(kLibraryErrors.untrustedServer));
    EXPECT_EQ(untrusted.requestCount(), 0u);
}

TEST_F(HttpClientTest, CertificateForAnotherHostNameIsRefused)
{
    const std::string directory = makeTemporaryDirectory("kestrova-other-host-");
    {
        // Issued by the trusted shared CA but naming only printing.example, so the chain verifies
        // and only the host-name check can fail.
        const TestCertificatePaths other =
            issueServerCertificate(sharedTestCertificates(), directory, "DNS:printing.example");
        HttpsStandIn wrongName(other);
        ASSERT_TRUE(wrongName.ok()) << wrongName.error();

        const HttpResponse response = httpRequest(wrongName.url("/register"), u"POST", kBody, kToken);

        EXPECT_FALSE(response.ok);
        EXPECT_THAT(response.error, requestNotCompleted(kLibraryErrors.wrongHostName));
        EXPECT_EQ(wrongName.requestCount(), 0u);
    }
    removeDirectoryTree(directory);
}

TEST_F(HttpClientTest, HttpsUrlToAPlainServerSendsNothingInClear)
{
    HttpsStandIn plain(HttpsStandIn::Scheme::PlainHttp);
    ASSERT_TRUE(plain.ok()) << plain.error();
    // The URL is built by hand to put the https scheme in front of a port that speaks only plain
    // HTTP.
    const std::string url = "https://" + HttpsStandIn::defaultHost() + ":" + std::to_string(plain.port()) + "/register";

    const HttpResponse response = httpRequest(url, u"POST", kBody, kToken);

    EXPECT_FALSE(response.ok);
    EXPECT_TRUE(response.retryable);
    EXPECT_THAT(response.error, requestNotCompleted());
    // Nothing was recorded: the TLS handshake never produced an HTTP request, so neither token nor
    // body went out in clear.
    EXPECT_EQ(plain.requestCount(), 0u);
}

// Redirects from the requested server ("origin") to a second one. Same scheme, host name and
// port means the same origin; the second server has another port and is named "localhost".
struct RedirectCase {
    const char* name;
    int status;
    bool sameOrigin;             // redirect back to a path of the origin server
    std::u16string method;
    // Whether the Authorization header must reach the landing server.
    bool tokenAtDestination;
    // The method the landing request must use: 307 and 308 keep POST, while 302 and 303 turn it
    // into GET.
    std::string methodAtDestination;
    // Whether the body, and with it a Content-Type header, must arrive at the landing.
    bool bodyAtDestination;
};

void PrintTo(const RedirectCase& c, std::ostream* out)
{
    *out << c.name;
}

class RedirectTest : public HttpClientTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectTest, FollowsAndKeepsTheTokenOnlyForTheSameOrigin)
{
    const RedirectCase& c = GetParam();
    HttpsStandIn other;
    ASSERT_TRUE(other.ok()) << other.error();
    HttpsStandIn& destination = c.sameOrigin ? server : other;
    // The cross-origin target uses the name localhost on another port, so both host and port
    // differ from the origin.
    const std::string location = c.sameOrigin ? server.url("/landing") : other.url("/landing", "localhost");
    const std::string method = c.method == u"POST" ? "POST" : "GET";

    ScriptedResponse redirect = respond(c.status, "");
    redirect.headers.emplace_back("Location", location);
    server.setResponse(method, "/start", redirect);
    // The landing is scripted for the method the client should switch to, and the later lookup
    // filters on that same method.
    destination.setResponse(c.methodAtDestination, "/landing", respond(200, R"({"landed":true})"));

    // Only POST cases send kBody. Every case sends kToken, and the table decides whether it
    // reaches the landing.
    const HttpResponse response =
        httpRequest(server.url("/start"), c.method, method == "POST" ? kBody : "", kToken);

    ASSERT_TRUE(response.ok) << response.error;
    EXPECT_EQ(response.body, R"({"landed":true})");
    // Filters by method and path because, for same-origin cases, the destination's log also holds
    // the /start request.
    const auto landed = destination.requests(c.methodAtDestination, "/landing");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed.front().hasHeader("Authorization"), c.tokenAtDestination);
    if (c.tokenAtDestination) {
        EXPECT_EQ(landed.front().header("Authorization"), std::string("Bearer ") + kToken);
    }
    // An empty body in the cases turned into GET shows that the body was dropped along with the
    // method.
    EXPECT_EQ(landed.front().body, c.bodyAtDestination ? kBody : "");
    EXPECT_EQ(landed.front().hasHeader("Content-Type"), c.bodyAtDestination);
}

// Together the cases show that the token survives only same-origin redirects, whatever the status.
// 307 and 308 keep POST and its body, while 302 and 303 change POST to GET and drop the body.
INSTANTIATE_TEST_SUITE_P(
    Redirects, RedirectTest,
    ::testing::Values(RedirectCase{"SameOriginGet", 302, true, u"GET", true, "GET", false},
                      RedirectCase{"OtherHostGet", 302, false, u"GET", false, "GET", false},
                      RedirectCase{"OtherHostPermanentKeepsPost", 308, false, u"POST", false, "POST", true},
                      RedirectCase{"SameOriginTemporaryKeepsPost", 307, true, u"POST", true, "POST", true},
                      RedirectCase{"SeeOtherTurnsPostIntoGet", 303, true, u"POST", true, "GET", false},
                      RedirectCase{"FoundTurnsPostIntoGet", 302, false, u"POST", false, "GET", false}),
    [](const ::testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.name); });

// A Location that is not a whole URL is read against the URL that answered with it; the
// server stays the same, so the token goes along.
TEST_F(HttpClientTest, RelativeLocationsAreResolvedAgainstTheRedirectingUrl)
{
    struct Case {
        std::string location;
        std::string landedPath;
        std::string landedQuery;
    };
    // Resolved against /a/start: landing?x=1 becomes /a/landing, ../up becomes /up, and ?page=2
    // keeps the path /a/start. A reference starting with // keeps the scheme and takes host and
    // port from the reference.
    const Case cases[] = {
        {"/landing", "/landing", ""},
        {"landing?x=1", "/a/landing", "x=1"},
        {"../up", "/up", ""},
        {"?page=2", "/a/start", "page=2"},
        {"//" + HttpsStandIn::defaultHost() + ":" + std::to_string(server.port()) + "/other", "/other", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // Scripts and logs are cleared so that each location is judged by exactly its own two
        // requests.
        server.clearScripts();
        server.clearRequests();
        const std::string location = c.location;
        // A handler is used because ?page=2 lands back on /a/start. The first call has no query
        // and redirects, and the second has one and answers 200.
        server.setHandler("GET", "/a/start", [location](const RecordedRequest& request) {
            if (!request.query.empty()) return respond(200, R"({"landed":true})");
            ScriptedResponse redirect = respond(302, "");
            redirect.headers.emplace_back("Location", location);
            return redirect;
        });
        // Every other location lands on its own path, which needs a separate answer.
        if (c.landedPath != "/a/start") server.setResponse("GET", c.landedPath, respond(200, R"({"landed":true})"));

        const HttpResponse response = httpRequest(server.url("/a/start"), u"GET", "", kToken);

        ASSERT_TRUE(response.ok) << response.error;
        const auto received = server.requests();
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[1].path, c.landedPath);
        EXPECT_EQ(received[1].query, c.landedQuery);
        // Every relative form stays on the same origin, so the token must come along.
        EXPECT_EQ(received[1].header("Authorization"), std::string("Bearer ") + kToken);
    }
}

TEST_F(HttpClientTest, RedirectFromHttpsToHttpIsNotFollowed)
{
    HttpsStandIn plain(HttpsStandIn::Scheme::PlainHttp);
    ASSERT_TRUE(plain.ok()) << plain.error();
    // The 302 carries a message so the error line shows the redirect was treated as a failed
    // answer.
    ScriptedResponse redirect = respond(302, R"({"message":"moved"})");
    redirect.headers.emplace_back("Location", plain.url("/landing"));
    server.setResponse("POST", "/start", redirect);

    const HttpResponse response = httpRequest(server.url("/start"), u"POST", kBody, kToken);

    // Not following makes the 302 itself the result: status 302, not retryable, message read from
    // its body, and nothing sent to the plain server.
    EXPECT_FALSE(response.ok);
    EXPECT_FALSE(response.retryable);
    EXPECT_EQ(response.status, 302u);
    EXPECT_EQ(response.error, "The API returned HTTP 302. moved");
    EXPECT_EQ(plain.requestCount(), 0u);
}

TEST_F(HttpClientTest, EndlessRedirectsEndTheRequest)
{
    // /loop redirects to itself, so only the client's redirect limit can stop it.
    ScriptedResponse loop = respond(302, "");
    loop.headers.emplace_back("Location", server.url("/loop"));
    server.setResponse("GET", "/loop", loop);

    const HttpResponse response = httpRequest(server.url("/loop"), u"GET", "", kToken);

    EXPECT_FALSE(response.ok);
    EXPECT_THAT(response.error, requestNotCompleted(kLibraryErrors.tooManyRedirects));
    // Eleven requests in all: the first plus ten followed redirects, after which the limit ends
    // the call.
    EXPECT_EQ(server.requestCount(), 11u);  // the request and ten redirects
}

}  // namespace
}  // namespace kestrova::test
