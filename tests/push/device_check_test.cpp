// The device check: register a device once, validate it, replace it only when the push
// service refuses it, and keep the stored credentials whenever anything goes wrong.

#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

#include "push_test_fixture.h"

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;
using Access = PrinterServiceTestAccess;

// The message reported when a stored device is refused or unusable and a new one is registered;
// tests expect it exactly once in those cases and never for a forced check.
constexpr char kReplacing[] = "Print job service rejected the saved device token; registering a replacement.";

TEST_F(PushDeviceTest, FirstCheckRegistersAndSavesADevice)
{
    // The fixture writes each saved device to this file as token, a space, auth and a newline,
    // which the end of this test reads back.
    const std::string credentialsFile = directory + "/devices.txt";
    push.setCredentialsFile(credentialsFile);
    std::string error;

    // Not forced: with no stored device the check goes straight to registration, so no validation
    // request is sent.
    ASSERT_TRUE(Access::ensurePushDevice(service, false, error)) << error;

    const auto registrations = push.server().requests("POST", "/register");
    ASSERT_EQ(registrations.size(), 1u);
    // Registration sends a fixed JSON body with SDK number, app id and platform, and carries no
    // Authorization header.
    EXPECT_EQ(registrations[0].body, R"({"sdk":1000,"appId":"7c41a0f2b93e5d6810c2f4a9","platform":"electron"})");
    EXPECT_EQ(registrations[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(registrations[0].hasHeader("Authorization"));
    EXPECT_EQ(push.validationCount(), 0u);

    const auto devices = push.devices();
    ASSERT_EQ(devices.size(), 1u);
    // The new device must match in three places: the service's memory, the stored credentials and
    // the push server's own record.
    EXPECT_EQ(Access::credentials(service), std::make_pair(devices[0].token, devices[0].auth));
    EXPECT_EQ(storedCredentials(), std::make_pair(devices[0].token, devices[0].auth));
    // Generation goes from 0 to 1 and printers are marked changed, because a new token means a new
    // device.
    EXPECT_EQ(Access::generation(service), 1u);
    EXPECT_TRUE(Access::printersChanged(service));

    // What the broker stand-in reads to let the device log in.
    std::ifstream file(credentialsFile);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), devices[0].token + " " + devices[0].auth + "\n");
}

TEST_F(PushDeviceTest, ValidDeviceIsKeptAfterOneValidation)
{
    // The auth value holds quotes, so the request body shows them escaped in JSON.
    storeDevice("token-1", "auth \"1\"");
    std::string error;

    ASSERT_TRUE(Access::ensurePushDevice(service, false, error)) << error;

    const auto validations = push.server().requests("POST", "/devices/auth");
    ASSERT_EQ(validations.size(), 1u);
    EXPECT_EQ(validations[0].body, R"({"sdk":1000,"token":"token-1","auth":"auth \"1\""})");
    EXPECT_FALSE(validations[0].hasHeader("Authorization"));
    EXPECT_EQ(push.registrationCount(), 0u);
    EXPECT_EQ(Access::credentials(service), std::make_pair(std::string("token-1"), std::string("auth \"1\"")));
    // A device that is kept leaves the generation at 0.
    EXPECT_EQ(Access::generation(service), 0u);
}

TEST_F(PushDeviceTest, EmptyAuthIsReplacedWithoutAskingForValidation)
{
    // An empty auth cannot be validated, so the device is replaced directly and the replacement is
    // reported like a rejection.
    storeDevice("token-1", "");
    std::string error;

    ASSERT_TRUE(Access::ensurePushDevice(service, false, error)) << error;

    EXPECT_EQ(push.validationCount(), 0u);
    EXPECT_EQ(push.registrationCount(), 1u);
    EXPECT_NE(Access::credentials(service).first, "token-1");
    EXPECT_THAT(reportedMessages(), ::testing::ElementsAre(kReplacing));
}

TEST_F(PushDeviceTest, ForcedCheckRegistersWithoutValidating)
{
    storeDevice("token-1", "auth-1");
    std::string error;

    // Forcing registers even a device that might be valid; since nothing was refused, no message
    // is reported.
    ASSERT_TRUE(Access::ensurePushDevice(service, true, error)) << error;

    EXPECT_EQ(push.validationCount(), 0u);
    EXPECT_EQ(push.registrationCount(), 1u);
    EXPECT_NE(Access::credentials(service).first, "token-1");
    EXPECT_TRUE(reportedMessages().empty());
}

// How each answer to the validation decides between keeping and replacing the device.
struct ValidationCase {
    const char* name;
    int status;
    std::string body;
    bool replaced;
    std::string error;  // of ensurePushDevice when the device is kept
    // Number of validation requests expected; 3 for a server error shows that a 5xx answer is
    // retried while other answers are sent once.
    std::size_t attempts;
};

// Makes test output name each case by its name instead of dumping its bytes.
void PrintTo(const ValidationCase& c, std::ostream* out)
{
    *out << c.name;
}

class ValidationAnswerTest : public PushDeviceTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(ValidationAnswerTest, ReplacesOnlyARefusedDevice)
{
    const ValidationCase& c = GetParam();
    storeDevice("token-1", "auth-1");
    // Scripts the push server's answer to the validation request for this case.
    push.server().setResponse("POST", "/devices/auth", respond(c.status, c.body));
    std::string error;

    const bool ready = Access::ensurePushDevice(service, false, error);

    EXPECT_EQ(push.validationCount(), c.attempts);
    if (c.replaced) {
        EXPECT_TRUE(ready) << error;
        EXPECT_EQ(push.registrationCount(), 1u);
        EXPECT_NE(Access::credentials(service).first, "token-1");
        EXPECT_NE(storedCredentials().first, "token-1");
        EXPECT_THAT(reportedMessages(), ::testing::ElementsAre(kReplacing));
    } else {
        EXPECT_FALSE(ready);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(push.registrationCount(), 0u);
        EXPECT_EQ(Access::credentials(service), std::make_pair(std::string("token-1"), std::string("auth-1")));
        EXPECT_TRUE(reportedMessages().empty());
    }
}

// 400, 401, 403, 404 and any 200 whose success is not the JSON value true replace the device; 402
// and 409 keep it without retry; 500 is tried three times; a body that is not JSON keeps it. The
// error appends the server's error field when present, as in "HTTP 402. Plan expired".
INSTANTIATE_TEST_SUITE_P(
    Answers, ValidationAnswerTest,
    ::testing::Values(
        ValidationCase{"BadRequest", 400, R"({"error":"Invalid"})", true, "", 1},
        ValidationCase{"Unauthorized", 401, "", true, "", 1},
        ValidationCase{"Forbidden", 403, "", true, "", 1},
        ValidationCase{"NotFound", 404, R"({"error":"Device not found"})", true, "", 1},
        ValidationCase{"SuccessFalse", 200, R"({"success":false})", true, "", 1},
        ValidationCase{"SuccessAsString", 200, R"({"success":"true"})", true, "", 1},
        ValidationCase{"SuccessMissing", 200, R"({})", true, "", 1},
        ValidationCase{"PaymentRequired", 402, R"({"error":"Plan expired"})", false,
                       "Print job service device validation failed: The API returned HTTP 402. Plan expired", 1},
        ValidationCase{"Conflict", 409, "", false,
                       "Print job service device validation failed: The API returned HTTP 409.", 1},
        ValidationCase{"ServerError", 500, R"({"error":"down"})", false,
                       "Print job service device validation failed: The API returned HTTP 500. down", 3},
        ValidationCase{"NotJson", 200, "success", false,
                       "Print job service returned an invalid device validation response.", 1}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) { return std::string(info.param.name); });

TEST_F(PushDeviceTest, UnreachablePushServiceKeepsTheDevice)
{
    storeDevice("token-1", "auth-1");
    // A dropped connection is retried three times like a 500 and keeps the device, since a network
    // failure says nothing about whether the device is refused.
    ScriptedResponse drop;
    drop.dropConnection = true;
    push.server().setResponse("POST", "/devices/auth", drop);
    std::string error;

    EXPECT_FALSE(Access::ensurePushDevice(service, false, error));

    EXPECT_THAT(error, ::testing::StartsWith("Print job service device validation failed: The API request could not "
                                             "be completed (WinHTTP error "));
    EXPECT_EQ(push.validationCount(), 3u);
    EXPECT_EQ(push.registrationCount(), 0u);
    EXPECT_EQ(Access::credentials(service).first, "token-1");
}

TEST_F(PushDeviceTest, ValidationOfTokenNoLongerStoredIsNotARejection)
{
    storeDevice("token-2", "auth-2");
    std::string error;
    bool rejected = true;

    // Validating a token the store no longer holds returns false without sending any request and
    // without counting as a rejection, so a device saved meanwhile is not replaced.
    EXPECT_FALSE(Access::validatePushDevice(service, "token-1", error, rejected));

    EXPECT_FALSE(rejected);
    EXPECT_EQ(error, "Print job service credentials changed during validation.");
    EXPECT_EQ(push.server().requestCount(), 0u);
}

struct RegistrationCase {
    const char* name;
    int status;
    std::string body;
    std::string error;
};

void PrintTo(const RegistrationCase& c, std::ostream* out)
{
    *out << c.name;
}

class RegistrationAnswerTest : public PushDeviceTest, public ::testing::WithParamInterface<RegistrationCase> {};

// A failed registration is tried once per check and leaves the stored device alone.
TEST_P(RegistrationAnswerTest, FailureKeepsTheOldCredentials)
{
    const RegistrationCase& c = GetParam();
    storeDevice("token-1", "auth-1");
    push.server().setResponse("POST", "/register", respond(c.status, c.body));
    std::string error;

    // Forced, so registration is the only request; its failure is returned as the error and
    // nothing is retried.
    EXPECT_FALSE(Access::ensurePushDevice(service, true, error));

    EXPECT_EQ(error, c.error);
    EXPECT_EQ(push.registrationCount(), 1u);
    EXPECT_EQ(Access::credentials(service), std::make_pair(std::string("token-1"), std::string("auth-1")));
    EXPECT_EQ(storedCredentials(), std::make_pair(std::string("token-1"), std::string("auth-1")));
    EXPECT_EQ(Access::generation(service), 0u);
}

// HTTP errors carry the status and the error field; a 200 whose body is not JSON, or lacks a
// nonempty string token or a string auth, fails with the matching message.
INSTANTIATE_TEST_SUITE_P(
    Answers, RegistrationAnswerTest,
    ::testing::Values(
        RegistrationCase{"ServerError", 500, R"({"error":"down"})",
                         "Print job service device registration failed: The API returned HTTP 500. down"},
        RegistrationCase{"Refused", 401, R"({"error":"Unknown application id."})",
                         "Print job service device registration failed: The API returned HTTP 401. Unknown "
                         "application id."},
        RegistrationCase{"NotJson", 200, "token=abc",
                         "Print job service returned an invalid device registration response."},
        RegistrationCase{"AuthMissing", 200, R"({"token":"t"})",
                         "Print job service did not return device credentials."},
        RegistrationCase{"TokenEmpty", 200, R"({"token":"","auth":"a"})",
                         "Print job service did not return device credentials."},
        RegistrationCase{"TokenNotAString", 200, R"({"token":12,"auth":"a"})",
                         "Print job service did not return device credentials."}),
    [](const ::testing::TestParamInfo<RegistrationCase>& info) { return std::string(info.param.name); });

TEST_F(PushDeviceTest, SameTokenAgainLeavesThePrinterSetUntouched)
{
    storeDevice("token-1", "auth-1");
    // Registration hands back the same token with new auth: the auth is saved, but generation and
    // the printer set stay as they were because the device is the same.
    push.setNextCredentials("token-1", "auth-2");
    std::string error;

    ASSERT_TRUE(Access::ensurePushDevice(service, true, error)) << error;

    EXPECT_EQ(Access::credentials(service), std::make_pair(std::string("token-1"), std::string("auth-2")));
    EXPECT_EQ(storedCredentials(), std::make_pair(std::string("token-1"), std::string("auth-2")));
    EXPECT_EQ(Access::generation(service), 0u);
    EXPECT_FALSE(Access::printersChanged(service));
}

TEST_F(PushDeviceTest, FailedSaveKeepsTheOldCredentialsInMemoryAndOnDisk)
{
    storeDevice("token-1", "auth-1");
    // The hook makes every atomic write fail, so saving the new credentials fails; memory,
    // generation and printer state must stay untouched, and the hook is cleared before the store
    // is read back.
    setAtomicWriteFaultHook([](const std::string&) { return false; });
    std::string error;

    EXPECT_FALSE(Access::ensurePushDevice(service, true, error));

    EXPECT_EQ(error, "The print job service credentials could not be saved with Windows DPAPI.");
    EXPECT_EQ(Access::credentials(service), std::make_pair(std::string("token-1"), std::string("auth-1")));
    EXPECT_EQ(Access::generation(service), 0u);
    EXPECT_FALSE(Access::printersChanged(service));
    setAtomicWriteFaultHook({});
    EXPECT_EQ(storedCredentials(), std::make_pair(std::string("token-1"), std::string("auth-1")));
}

TEST_F(PushDeviceTest, NewTokenWakesTheWorker)
{
    // Stand in for the worker waiting for work: it must be woken by the new token, not by
    // its own tick.
    std::mutex& mutex = Access::mutex(service);
    std::condition_variable& wake = Access::wake(service);
    bool waiting = false;
    std::cv_status woken = std::cv_status::timeout;
    // The thread waits up to ten seconds on the service's own condition variable under its mutex;
    // no_timeout shows that ensurePushDevice notified it.
    std::thread worker([&] {
        std::unique_lock lock(mutex);
        waiting = true;
        woken = wake.wait_for(lock, 10s);
    });
    // Taking the mutex and seeing the flag set means the thread is already inside wait_for, since
    // it holds the mutex from setting the flag until the wait releases it, so a notification sent
    // after this cannot be missed.
    for (;;) {
        std::lock_guard lock(mutex);
        if (waiting) break;
    }

    std::string error;
    const bool ready = Access::ensurePushDevice(service, false, error);
    // Joining before the checks makes sure the thread has finished writing its result.
    worker.join();

    ASSERT_TRUE(ready) << error;
    EXPECT_EQ(woken, std::cv_status::no_timeout);
}

}  // namespace
}  // namespace kestrova::test
