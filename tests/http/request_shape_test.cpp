// What goes on the wire: method, path with its query, body, and exactly the headers the
// client means to send.

#include <set>
#include <ostream>
#include <string>

#include "http_test_fixture.h"

namespace kestrova::test {
namespace {

// One row of the request table: the client's inputs (method, target with query, body, token) and
// the path and query the server must record once the target is split at the question mark.
struct ShapeCase {
    const char* name;
    std::u16string method;
    std::string pathAndQuery;
    std::string body;
    std::string token;
    std::string expectedPath;
    std::string expectedQuery;
};

// Lets gtest name a case by its name field instead of dumping the two-megabyte body of the large
// case.
void PrintTo(const ShapeCase& c, std::ostream* out)
{
    *out << c.name;
}

class RequestShapeTest : public HttpClientTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(RequestShapeTest, SendsMethodTargetBodyAndOnlyItsOwnHeaders)
{
    const ShapeCase& c = GetParam();
    // Only u"POST" maps to POST, and every other method in the table must arrive as GET. The
    // narrow name keys both the script and the check.
    const std::string method = c.method == u"POST" ? "POST" : "GET";
    // The script is keyed by method and bare path; the query travels separately and is checked on
    // the recorded request.
    server.setResponse(method, c.expectedPath, respond(200, "{}"));

    const HttpResponse response = httpRequest(server.url(c.pathAndQuery), c.method, c.body, c.token);
    ASSERT_TRUE(response.ok) << response.error;

    const auto received = server.requests();
    // Exactly one request must arrive, so httpRequest makes no retry or preliminary request for
    // any of these cases.
    ASSERT_EQ(received.size(), 1u);
    const RecordedRequest& r = received.front();
    EXPECT_EQ(r.method, method);
    EXPECT_EQ(r.path, c.expectedPath);
    EXPECT_EQ(r.query, c.expectedQuery);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("User-Agent"), "KestrovaDesktopNative/1.0");
    // An empty token means no Authorization header at all, rather than an empty Bearer value.
    if (c.token.empty()) {
        EXPECT_FALSE(r.hasHeader("Authorization"));
    } else {
        EXPECT_EQ(r.header("Authorization"), "Bearer " + c.token);
    }
    // Content-Type follows the body, not the method: the empty-body POST case must carry none.
    if (c.body.empty()) {
        EXPECT_FALSE(r.hasHeader("Content-Type"));
    } else {
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    // Only POST is checked for Content-Length, which must equal the body size, so it is zero for
    // the empty-body case.
    if (method == "POST") {
        EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size()));
    }

    // Nothing beyond what HTTP itself needs and what the client adds on purpose: no Accept,
    // no Expect: 100-continue, no encodings (WinHTTP's "Connection: Keep-Alive" aside).
    std::set<std::string> allowed{"host", "user-agent", "content-length", "authorization", "content-type"};
    // Headers that the platform's HTTP stack adds by itself are allowed as well, taken from
    // kLibraryErrors.stackHeaders.
    allowed.insert(kLibraryErrors.stackHeaders.begin(), kLibraryErrors.stackHeaders.end());
    for (const auto& [name, value] : r.headers) {
        std::string lower;
        // Names are compared in lower case because HTTP header names are case-insensitive. The
        // cast through unsigned char keeps tolower defined for bytes above 127.
        for (char ch : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
        EXPECT_TRUE(allowed.count(lower)) << "unexpected header " << name << ": " << value;
    }
}

// Each case is named after its name field, which must be a unique gtest identifier. The first case
// checks that an already encoded query such as a%2Bb%20c arrives byte for byte, neither decoded
// nor encoded again.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestShapeTest,
    ::testing::Values(
        ShapeCase{"GetWithQueryInPath", u"GET", "/printing/pushy/register-device?deviceToken=a%2Bb%20c&x=1", "",
                  "key|printer-1|secret", "/printing/pushy/register-device", "deviceToken=a%2Bb%20c&x=1"},
        ShapeCase{"GetWithoutTokenOrBody", u"GET", "/status", "", "", "/status", ""},
        ShapeCase{"PostJsonWithToken", u"POST", "/printing/jobs/update/error", R"({"_id":"j1","error":"x"})", "tok",
                  "/printing/jobs/update/error", ""},
        ShapeCase{"PostJsonWithoutToken", u"POST", "/register", R"({"sdk":1000})", "", "/register", ""},
        ShapeCase{"PostEmptyBodyHasNoContentType", u"POST", "/devices/auth", "", "tok", "/devices/auth", ""},
        // Large enough that libcurl would ask for "Expect: 100-continue" on its own.
        ShapeCase{"PostLargeBody", u"POST", "/big", "\"" + std::string(2 * 1024 * 1024, 'x') + "\"", "tok", "/big",
                  ""}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, PlainHttpUrlIsSentWithoutTls)
{
    HttpsStandIn plain(HttpsStandIn::Scheme::PlainHttp);
    ASSERT_TRUE(plain.ok()) << plain.error();
    plain.setResponse("GET", "/plain", respond(200, R"({"ok":true})"));

    const HttpResponse response = httpRequest(plain.url("/plain?a=1"), u"GET", "", "tok");

    EXPECT_TRUE(response.ok) << response.error;
    EXPECT_EQ(response.body, R"({"ok":true})");
    ASSERT_EQ(plain.requestCount(), 1u);
    EXPECT_EQ(plain.requests().front().query, "a=1");
}

// One input that must be refused: URL (or the SERVER marker), method, token, and the exact error
// text the client reports.
struct BadInputCase {
    const char* name;
    std::string url;
    std::u16string method;
    std::string token;
    std::string error;
};

void PrintTo(const BadInputCase& c, std::ostream* out)
{
    *out << c.name;
}

class BadInputTest : public HttpClientTest, public ::testing::WithParamInterface<BadInputCase> {};

// Refused before anything is sent, and never worth retrying.
TEST_P(BadInputTest, IsRefusedWithoutARequest)
{
    const BadInputCase& c = GetParam();
    const std::string url = c.url == "SERVER" ? server.url("/x") : c.url;

    const HttpResponse response = httpRequest(url, c.method, "", c.token);

    EXPECT_FALSE(response.ok);
    EXPECT_FALSE(response.retryable);
    // Status 0 and an empty request log show that the refusal happens before anything reaches a
    // server.
    EXPECT_EQ(response.status, 0u);
    EXPECT_EQ(response.error, c.error);
    EXPECT_EQ(server.requestCount(), 0u);
}

// An empty URL reports the same text as invalid UTF-8. Port 99999 is beyond the 16-bit range. The
// last two cases pass URL parsing and report the connection error, yet the server still records
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputTest,
    ::testing::Values(
        BadInputCase{"EmptyUrl", "", u"GET", "", "The request URL is invalid UTF-8."},
        BadInputCase{"InvalidUtf8Url", "https://127.0.0.1/\xff", u"GET", "", "The request URL is invalid UTF-8."},
        BadInputCase{"NoScheme", "127.0.0.1/printing", u"GET", "", "Could not parse the API URL."},
        BadInputCase{"OtherScheme", "ftp://127.0.0.1/printing", u"GET", "", "Could not parse the API URL."},
        BadInputCase{"PortOutOfRange", "https://127.0.0.1:99999/printing", u"GET", "", "Could not parse the API URL."},
        BadInputCase{"UnclosedIpv6Host", "https://[::1/printing", u"GET", "", "Could not parse the API URL."},
        // A line break in the token would start a header of the caller's choosing.
        BadInputCase{"TokenWithLineBreak", "SERVER", u"GET", "abc\r\nX-Injected: 1", "Could not open the API connection."},
        BadInputCase{"MethodNotAToken", "SERVER", u"GE T", "", "Could not open the API connection."}),
    [](const ::testing::TestParamInfo<BadInputCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova::test
