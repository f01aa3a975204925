// postJsonWithRetry's attempts and pauses, and percentEncode.

#include <chrono>
#include <string>

#include "http_test_fixture.h"

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

// With a 500 on every attempt, postJsonWithRetry makes three attempts in all and returns the last
// failure unchanged.
TEST_F(HttpClientTest, RetriesAServerErrorThreeTimesWithGrowingPauses)
{
    server.setResponse("POST", "/devices/auth", respond(500, R"({"message":"down"})"));

    const HttpResponse response = postJsonWithRetry(server.url("/devices/auth"), R"({"sdk":1000})", "");

    EXPECT_FALSE(response.ok);
    EXPECT_TRUE(response.retryable);
    EXPECT_EQ(response.error, "The API returned HTTP 500. down");
    const auto attempts = server.requests();
    ASSERT_EQ(attempts.size(), 3u);
    // The pauses grow: at least 250 ms before the second attempt and 500 ms before the third,
    // measured by the server's arrival times.
    EXPECT_GE(attempts[1].time - attempts[0].time, 250ms);
    EXPECT_GE(attempts[2].time - attempts[1].time, 500ms);
    for (const RecordedRequest& attempt : attempts) {
        EXPECT_EQ(attempt.method, "POST");
        // Every attempt resends the same method and body.
        EXPECT_EQ(attempt.body, R"({"sdk":1000})");
    }
}

TEST_F(HttpClientTest, DoesNotRetryAClientError)
{
    server.setResponse("POST", "/devices/auth", respond(400, R"({"error":"bad"})"));

    const HttpResponse response = postJsonWithRetry(server.url("/devices/auth"), "{}", "");

    EXPECT_EQ(response.error, "The API returned HTTP 400. bad");
    // A 400 is not retryable, so a single request is made and its error returned at once.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(HttpClientTest, StopsAtTheFirstSuccess)
{
    ScriptedResponse shortBody = respond(200, "{}");
    shortBody.promisedLength = 10;
    // The queued answer is used once before the standing script. The first attempt gets a body
    // shorter than promised, which is retryable, and the second succeeds.
    server.queueResponse("POST", "/devices/auth", shortBody);
    server.setResponse("POST", "/devices/auth", respond(200, R"({"success":true})"));

    const HttpResponse response = postJsonWithRetry(server.url("/devices/auth"), "{}", "tok");

    EXPECT_TRUE(response.ok) << response.error;
    EXPECT_EQ(response.body, R"({"success":true})");
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(HttpClientTest, RetriesADroppedConnection)
{
    ScriptedResponse drop;
    drop.dropConnection = true;
    // Two queued drops use up two attempts. The third and last attempt meets the standing success.
    server.queueResponse("POST", "/devices/auth", drop);
    server.queueResponse("POST", "/devices/auth", drop);
    server.setResponse("POST", "/devices/auth", respond(200, "{}"));

    const HttpResponse response = postJsonWithRetry(server.url("/devices/auth"), "{}", "");

    EXPECT_TRUE(response.ok) << response.error;
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST(PercentEncodeTest, EncodesEverythingButUnreservedBytes)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // Only ASCII letters, digits and -._~ pass through. Every other byte, including UTF-8 bytes,
    // zero and 0xFF, becomes % plus two upper-case hex digits, so a+b gives a%2Bb.
    const Case cases[] = {
        {"", ""},
        {"a b", "a%20b"},
        {"a+b", "a%2Bb"},
        {"a/b", "a%2Fb"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"key|id|x?&=#%", "key%7Cid%7Cx%3F%26%3D%23%25"},
        {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
    };
    for (const Case& c : cases) EXPECT_EQ(percentEncode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kestrova::test
