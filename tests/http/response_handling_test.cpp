// Status, body and the error line: what the client makes of each kind of answer.

#include <ostream>
#include <chrono>
#include <string>

#include "http_test_fixture.h"

namespace kestrova::test {
namespace {

// One scripted answer to POST /call, together with what the client must make of it: ok, retryable
// and the exact error line.
struct StatusCase {
    const char* name;
    int status;
    std::string body;
    bool ok;
    bool retryable;
    std::string error;
};

void PrintTo(const StatusCase& c, std::ostream* out)
{
    *out << c.name;
}

class StatusTest : public HttpClientTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, MapsStatusAndServerMessage)
{
    const StatusCase& c = GetParam();
    server.setResponse("POST", "/call", respond(c.status, c.body));

    // Every case sends the same small JSON body and token, so only the server's answer varies.
    const HttpResponse response = httpRequest(server.url("/call"), u"POST", "{}", "tok");

    EXPECT_EQ(response.ok, c.ok);
    EXPECT_EQ(response.retryable, c.retryable);
    // The status is kept as the server sent it even when the call fails. Transport failures
    // elsewhere report 0 instead.
    EXPECT_EQ(response.status, static_cast<std::uint32_t>(c.status));
    EXPECT_EQ(response.body, c.body);  // also kept for error statuses
    EXPECT_EQ(response.error, c.error);
}

// Rules shown by the table: every 2xx is ok and its message ignored. The server text is a
// non-empty string message, else a non-empty string error, else nothing. 408, 425, 429, 500, 503
// and 599 are retryable, and the other 4xx are not. For example, 400 with message "" and error
// "Bad token" gives "The API returned HTTP 400. Bad token".
INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusTest,
    ::testing::Values(
        StatusCase{"Ok", 200, R"({"data":"QUJD"})", true, false, ""},
        StatusCase{"OkEvenWithMessage", 201, R"({"message":"created"})", true, false, ""},
        StatusCase{"NoContent", 204, "", true, false, ""},
        StatusCase{"UnauthorizedWithMessage", 401, R"({"message":"Invalid print API key."})", false, false,
                   "The API returned HTTP 401. Invalid print API key."},
        StatusCase{"UnavailableEmptyBody", 503, "", false, true, "The API returned HTTP 503."},
        StatusCase{"EmptyMessageFallsBackToError", 400, R"({"message":"","error":"Bad token"})", false, false,
                   "The API returned HTTP 400. Bad token"},
        StatusCase{"NonStringMessageFallsBackToError", 403, R"({"message":5,"error":"Forbidden"})", false, false,
                   "The API returned HTTP 403. Forbidden"},
        StatusCase{"BodyNotJson", 404, "Not Found", false, false, "The API returned HTTP 404."},
        StatusCase{"JsonWithoutText", 402, R"({"message":"","error":""})", false, false, "The API returned HTTP 402."},
        StatusCase{"RequestTimeout", 408, "", false, true, "The API returned HTTP 408."},
        StatusCase{"TooEarly", 425, "", false, true, "The API returned HTTP 425."},
        StatusCase{"TooManyRequests", 429, R"({"error":"slow down"})", false, true,
                   "The API returned HTTP 429. slow down"},
        StatusCase{"Conflict", 409, "", false, false, "The API returned HTTP 409."},
        StatusCase{"ServerError", 500, R"({"message":"boom"})", false, true, "The API returned HTTP 500. boom"},
        StatusCase{"UnknownServerStatus", 599, "", false, true, "The API returned HTTP 599."}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, BodyShorterThanContentLengthIsTruncatedAndRetryable)
{
    ScriptedResponse shortBody = respond(200, std::string(60, 'a'));
    shortBody.promisedLength = 100;
    server.setResponse("GET", "/receipt", shortBody);

    const HttpResponse response = httpRequest(server.url("/receipt"), u"GET", "", "tok");

    // The status line said 200, yet the short body makes the call fail as retryable while still
    // reporting that status.
    EXPECT_FALSE(response.ok);
    EXPECT_TRUE(response.retryable);
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.error, "The API response body was truncated (expected 100 bytes, received 60).");
}

TEST_F(HttpClientTest, LargeBodyArrivesWhole)
{
    // Three megabytes plus 17 bytes, filled with values 0 to 250 that repeat every 251 bytes. Most
    // lost or shifted chunks would change the content, and the zero bytes catch any C-string
    // handling.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    ScriptedResponse response = respond(200, big);
    // A non-JSON content type checks that the body is passed back whatever its type.
    response.contentType = "application/octet-stream";
    server.setResponse("GET", "/big", response);

    const HttpResponse result = httpRequest(server.url("/big"), u"GET", "", "");

    ASSERT_TRUE(result.ok) << result.error;
    // Comparing with == inside EXPECT_TRUE keeps gtest from printing two three-megabyte strings on
    // failure.
    EXPECT_TRUE(result.body == big);
}

TEST_F(HttpClientTest, DroppedConnectionIsARetryableSendReceiveFailure)
{
    ScriptedResponse drop;
    drop.dropConnection = true;
    server.setResponse("POST", "/call", drop);

    const HttpResponse response = httpRequest(server.url("/call"), u"POST", "{}", "");

    EXPECT_FALSE(response.ok);
    EXPECT_TRUE(response.retryable);
    EXPECT_EQ(response.status, 0u);
    EXPECT_THAT(response.error, requestNotCompleted());
}

// A server that accepts the request and then says nothing is given up after the receive
// time-out (15 s) instead of holding the worker forever.
TEST_F(HttpClientTest, SilentServerTimesOut)
{
    // The answer is held back for 60 s, far past the receive time-out, so only the client's own
    // time-out can end the call.
    ScriptedResponse silent = respond(200, "{}");
    silent.delay = std::chrono::seconds(60);
    server.setResponse("GET", "/slow", silent);
    const auto started = std::chrono::steady_clock::now();

    const HttpResponse response = httpRequest(server.url("/slow"), u"GET", "", "");

    EXPECT_FALSE(response.ok);
    EXPECT_TRUE(response.retryable);
    EXPECT_THAT(response.error, requestNotCompleted(kLibraryErrors.timedOut));
    // The 45 s bound leaves room above the 15 s time-out for set-up on a slow machine while
    // staying well under the 60 s delay.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));
}

TEST_F(HttpClientTest, RefusedConnectionNamesTheLibraryError)
{
    // closedLoopbackPort gives a port with no listener, so the connection attempt is refused.
    const HttpResponse response = httpRequest(
        "https://" + HttpsStandIn::defaultHost() + ":" + std::to_string(closedLoopbackPort()) + "/x", u"GET", "", "");

    EXPECT_FALSE(response.ok);
    EXPECT_TRUE(response.retryable);
    // The error line must carry the stack-specific code listed as kLibraryErrors.cannotConnect.
    EXPECT_THAT(response.error, requestNotCompleted(kLibraryErrors.cannotConnect));
}

}  // namespace
}  // namespace kestrova::test
