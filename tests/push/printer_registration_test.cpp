// The registration pass: the device token is linked to every configured printer at the
// ordering platform, each with its own Print API key; one failing printer does not stop the
// others, and every failure gets its own line.

#include "push_test_fixture.h"

namespace kestrova::test {
namespace {

using Access = PrinterServiceTestAccess;

// Every request the tests expect goes to this path, and the handler installed in SetUp answers it.
constexpr char kRegisterPath[] = "/printing/pushy/register-device";

// Sets only id, name and apiKey; every other PrinterMapping field keeps its default.
PrinterMapping printer(const std::string& id, const std::string& name, const std::string& apiKey)
{
    PrinterMapping mapping;
    mapping.id = id;
    mapping.name = name;
    mapping.apiKey = apiKey;
    return mapping;
}

class PrinterRegistrationTest : public PushDeviceTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first because it checks that both servers started, installs the CA
        // bundle and points the service at the temporary state directory.
        PushDeviceTest::SetUp();
        // The platform accepts the keys it knows and refuses the rest.
        platform.setHandler("GET", kRegisterPath, [](const RecordedRequest& request) {
            // A printer with an empty key sends no Authorization header, so it falls through to
            // the 401 exactly like a wrong key.
            const std::string auth = request.header("Authorization");
            // Only these two exact bearer values get 200; any other key gets the 401 body whose
            // "message" the service copies into its error text.
            if (auth == "Bearer key|p-1|good" || auth == "Bearer key|p-3|good") return respond(200, "{}");
            return respond(401, R"({"message":"Invalid print API key."})");
        });
    }
};

// The printers are added as p-3 then p-1 but are expected in id order. The token holds a space, a
// plus, a slash and a two-byte UTF-8 letter, so the query shows each one percent-encoded: %20,
// %2B, %2F and %C3%A9.
TEST_F(PrinterRegistrationTest, RegistersTheTokenForEveryPrinterWithItsOwnKey)
{
    Access::setCredentials(service, "tok en+1/é", "auth");
    Access::addPrinter(service, printer("p-3", "Kitchen", "key|p-3|good"));
    Access::addPrinter(service, printer("p-1", "Bar", "key|p-1|good"));
    // The flag is set beforehand so the test can see a successful pass clear it.
    Access::setPrintersChanged(service, true);
    std::string error;

    // The error is streamed so that a failure shows the pass's own reason.
    ASSERT_TRUE(Access::registerPrinters(service, error)) << error;

    EXPECT_FALSE(Access::printersChanged(service));
    const auto calls = platform.requests();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer key|p-1|good");  // id order
    EXPECT_EQ(calls[1].header("Authorization"), "Bearer key|p-3|good");
    // Each registration is a bodiless GET that carries the token only in the query string.
    for (const RecordedRequest& call : calls) {
        EXPECT_EQ(call.method, "GET");
        EXPECT_EQ(call.path, kRegisterPath);
        EXPECT_EQ(call.query, "deviceToken=tok%20en%2B1%2F%C3%A9");
        EXPECT_TRUE(call.body.empty());
        EXPECT_FALSE(call.hasHeader("Content-Type"));
    }
}

// p-1 sorts first and succeeds; p-2 is still requested after it, and its 401 alone makes the pass
// return false.
TEST_F(PrinterRegistrationTest, OneBadKeyFailsThePassButNotTheOtherPrinter)
{
    Access::setCredentials(service, "token-1", "auth");
    Access::addPrinter(service, printer("p-1", "Bar", "key|p-1|good"));
    Access::addPrinter(service, printer("p-2", "Front \"Desk\"", "key|p-2|wrong"));
    std::string error;

    EXPECT_FALSE(Access::registerPrinters(service, error));

    // The printer name is quoted as it stands, with its inner quotes not escaped, and the server's
    // message follows the HTTP status.
    EXPECT_EQ(error, "Brasslane printer registration failed for \"Front \"Desk\"\": The API returned HTTP 401. "
                     "Invalid print API key.");
    EXPECT_EQ(platform.requestCount(), 2u);
}

// p-3 succeeds and adds nothing; the two failed lines are joined by one newline, with none after
// the last.
TEST_F(PrinterRegistrationTest, EveryFailedPrinterGetsItsOwnLine)
{
    Access::setCredentials(service, "token-1", "auth");
    Access::addPrinter(service, printer("p-2", "Front", "key|p-2|wrong"));
    Access::addPrinter(service, printer("p-3", "Kitchen", "key|p-3|good"));
    Access::addPrinter(service, printer("p-4", "Patio", ""));
    std::string error;

    EXPECT_FALSE(Access::registerPrinters(service, error));

    EXPECT_EQ(error,
              "Brasslane printer registration failed for \"Front\": The API returned HTTP 401. Invalid print API key.\n"
              "Brasslane printer registration failed for \"Patio\": The API returned HTTP 401. Invalid print API "
              "key.");
    const auto calls = platform.requests();
    ASSERT_EQ(calls.size(), 3u);
    // calls[2] is p-4 "Patio", the third request in id order.
    EXPECT_FALSE(calls[2].hasHeader("Authorization"));  // an empty key sends no bearer at all
}

TEST_F(PrinterRegistrationTest, UnreachablePlatformFailsEachPrinter)
{
    ScriptedResponse drop;
    drop.dropConnection = true;
    // Every request is answered by closing the connection, so the failure text comes from the HTTP
    // client and is matched by requestNotCompleted, not compared exactly.
    platform.setHandler("GET", kRegisterPath, [drop](const RecordedRequest&) { return drop; });
    Access::setCredentials(service, "token-1", "auth");
    Access::addPrinter(service, printer("p-1", "Bar", "key|p-1|good"));
    std::string error;

    EXPECT_FALSE(Access::registerPrinters(service, error));

    const std::string prefix = "Brasslane printer registration failed for \"Bar\": ";
    ASSERT_THAT(error, ::testing::StartsWith(prefix));
    EXPECT_THAT(error.substr(prefix.size()), requestNotCompleted());
    EXPECT_EQ(platform.requestCount(), 1u);  // one attempt: the worker retries the whole pass later
}

// With no printers the pass succeeds, sends nothing and still clears the changed flag.
TEST_F(PrinterRegistrationTest, NoPrintersSucceedsWithoutRequests)
{
    Access::setCredentials(service, "token-1", "auth");
    Access::setPrintersChanged(service, true);
    std::string error;

    EXPECT_TRUE(Access::registerPrinters(service, error)) << error;

    EXPECT_EQ(platform.requestCount(), 0u);
    EXPECT_FALSE(Access::printersChanged(service));
}

// setCredentials is never called, so the device token is empty and the pass fails before any
// request.
TEST_F(PrinterRegistrationTest, NoDeviceTokenFailsWithoutRequests)
{
    Access::addPrinter(service, printer("p-1", "Bar", "key|p-1|good"));
    Access::setPrintersChanged(service, true);
    std::string error;

    EXPECT_FALSE(Access::registerPrinters(service, error));

    EXPECT_EQ(error, "No print job service device token is registered.");
    EXPECT_EQ(platform.requestCount(), 0u);
    EXPECT_FALSE(Access::printersChanged(service));  // the snapshot was taken all the same
}

}  // namespace
}  // namespace kestrova::test
