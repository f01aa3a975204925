// The delivery pipeline: the platform calls as the job API defines them, the durable stage
// before every outward step, copies, retries only while nothing can have been printed, and
// every failure's message and resulting ledger stage.

#include <chrono>
#include <future>

#include "delivery_harness.h"
#include "platform/atomic_file.h"

namespace kestrova::test {
namespace {

using Reply = PlatformApiStandIn::Reply;
using Clock = std::chrono::steady_clock;

const std::string kPrinted = "Print data was sent; physical printing is not confirmed.";
const std::string kSuffix =
    " The printer may have received some or all of this job. Automatic retry is blocked; verify the printer before "
    "manually retrying.";
const std::string kCannotConnect = "Could not connect to the network printer.";
const std::string kSendFailed = "The network printer connection failed while sending the receipt.";
const std::string kEmptyData = "Brasslane returned empty or invalid base64 ESC/POS data.";
const std::string kInvalidResponse = "Brasslane returned an invalid ESC/POS response.";
const std::string kBlockedDefault =
    "Print delivery may already have reached the printer; automatic reprinting is blocked. Verify the printer and "
    "handle this job manually.";
const std::string kReadyNotSaved = "The fetched print job could not be saved durably; it was not sent to the printer.";
const std::string kIntentNotSaved =
    "The print-delivery intent could not be saved durably; the receipt was not sent to the printer.";
const std::string kCompletionNotSaved =
    "The printer accepted the job, but the completion record could not be saved. The job is marked uncertain to "
    "prevent automatic duplication.";
const std::string kCompletionRecord =
    "Print delivery returned success, but the completion record could not be saved. Verify the printer before "
    "retrying.";

using DeliveryTest = DeliveryHarness;

TEST_F(DeliveryTest, PlatformCallsFollowTheJobApi)
{
    const std::string jobId = "J \"1\"/\xC3\xA9";
    const std::string orderId = "O \"7\"";
    platform->putReceipt(orderId, receiptFor(orderId));

    Access::accept(*service, notification(jobId, orderId));
    Access::accept(*service, notification("J2", "O-unknown"));

    const auto calls = platform->calls();
    ASSERT_EQ(calls.size(), 7u);
    const auto& fetch = calls[1];
    EXPECT_EQ(fetch.method, "POST");
    EXPECT_EQ(fetch.target, "/printing/client/order-to-escpos");
    EXPECT_EQ(fetch.body, "{\"query\":{\"_id\":\"O \\\"7\\\"\"}}");
    EXPECT_EQ(fetch.header("Authorization"), std::string("Bearer ") + kApiKey);
    EXPECT_EQ(fetch.header("Content-Type"), "application/json");
    const std::string statusTarget = "/printing/jobs/update/status?_id=J%20%221%22%2F%C3%A9&status=";
    for (const auto& [index, status] : {std::pair{0, "received"}, {2, "data_fetched"}, {3, "printed"}}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(calls[index].method, "GET");
        EXPECT_EQ(calls[index].target, statusTarget + status);
        EXPECT_FALSE(calls[index].hasHeader("Authorization"));
        EXPECT_FALSE(calls[index].hasHeader("Content-Type"));
        EXPECT_TRUE(calls[index].body.empty());
    }
    const auto& error = calls[6];
    EXPECT_EQ(error.method, "POST");
    EXPECT_EQ(error.target, "/printing/jobs/update/error");
    EXPECT_EQ(error.body,
              "{\"_id\":\"J2\",\"error\":\"ESC/POS receipt retrieval failed: The API returned HTTP 404. Order not "
              "found.\"}");
    EXPECT_EQ(error.header("Content-Type"), "application/json");
    EXPECT_FALSE(error.hasHeader("Authorization"));

    EXPECT_EQ(printer->allBytes(), receiptFor(orderId));
    EXPECT_EQ(diskLedger().stageOf(jobId), "completed");
    EXPECT_TRUE(Access::activeJobs(*service).empty());
}

TEST_F(DeliveryTest, PrintedIsReportedOnlyOnceTheCompletionIsOnDisk)
{
    platform->putReceipt("O1", receiptFor("O1"));
    std::mutex seen;  // the observer runs on a server thread
    std::string stageWhenPrintedArrived;
    platform->setObserver([&](const PlatformApiStandIn::Call& call) {
        if (call.route == Route::JobStatus && call.status == "printed") {
            std::lock_guard guard(seen);
            stageWhenPrintedArrived = readDiskLedger(stateFilePath()).stageOf("J1");
        }
    });

    Access::accept(*service, notification("J1", "O1"));

    {
        std::lock_guard guard(seen);
        EXPECT_EQ(stageWhenPrintedArrived, "completed");
    }
    EXPECT_EQ(platform->statusesFor("J1"), (std::vector<std::string>{"received", "data_fetched", "printed"}));
    ASSERT_EQ(reports->results().size(), 1u);
    EXPECT_TRUE(reports->results()[0].printed);
    EXPECT_EQ(reports->results()[0].message, kPrinted);
    EXPECT_EQ(Access::pendingJobs(*service).count("J1"), 0u);
    EXPECT_EQ(Access::completedJobs(*service).count("J1"), 1u);
}

struct CopiesCase {
    const char* name;
    std::int32_t configured;
    std::size_t sent;
};

void PrintTo(const CopiesCase& c, std::ostream* out) { *out << c.name; }

class DeliveryCopies : public DeliveryHarness, public ::testing::WithParamInterface<CopiesCase> {};

TEST_P(DeliveryCopies, EachCopyIsOneWholeConnection)
{
    Access::setCopies(*service, kPrinterId, GetParam().configured);
    const std::string receipt = receiptFor("O1");
    platform->putReceipt("O1", receipt);

    Access::accept(*service, notification("J1", "O1"));

    ASSERT_EQ(reports->results().size(), 1u);
    EXPECT_TRUE(reports->results()[0].printed) << reports->results()[0].message;
    ASSERT_TRUE(printer->waitForEnded(GetParam().sent, kWait));
    const auto connections = printer->connections();
    ASSERT_EQ(connections.size(), GetParam().sent);
    for (const auto& connection : connections) {
        EXPECT_EQ(connection.bytes, receipt);
        EXPECT_TRUE(connection.closedBySender);
    }
}

INSTANTIATE_TEST_SUITE_P(Delivery, DeliveryCopies,
                         ::testing::Values(CopiesCase{"Zero", 0, 1}, CopiesCase{"Negative", -4, 1},
                                           CopiesCase{"Three", 3, 3}, CopiesCase{"TwoHundredFifty", 250, 99}),
                         [](const ::testing::TestParamInfo<CopiesCase>& info) { return std::string(info.param.name); });

// Once a copy may have reached the printer the job is Uncertain and no further attempt is made.
TEST_F(DeliveryTest, SecondCopyRefusedAfterTheFirstPrintedMakesTheJobUncertain)
{
    // Larger than the loopback buffers hold and read slowly, so the first copy is still being
    // sent when the printer stops listening.
    VirtualPrinter::Options slow;
    slow.behaviour = VirtualPrinter::Behaviour::ReadSlowly;
    slow.slowChunk = 64 * 1024;
    slow.slowInterval = std::chrono::milliseconds(2);
    printer = std::make_unique<VirtualPrinter>(slow);
    configurePrinter(3);
    const std::string receipt = receiptFor("O1", 8 * 1024 * 1024);
    platform->putReceipt("O1", receipt);
    auto refuseAfterFirst = std::async(std::launch::async, [this] {
        return printer->waitForConnections(1, kWait) && printer->setRefusing(true);
    });

    Access::accept(*service, notification("J1", "O1"));

    ASSERT_TRUE(refuseAfterFirst.get());
    const std::string message = kCannotConnect + kSuffix;
    ASSERT_EQ(reports->results().size(), 1u);
    EXPECT_FALSE(reports->results()[0].printed);
    EXPECT_EQ(reports->results()[0].message, message);
    EXPECT_EQ(entry("J1").stage, JobStage::Uncertain);
    EXPECT_EQ(entry("J1").error, message);
    EXPECT_EQ(diskLedger().stageOf("J1"), "uncertain");
    EXPECT_EQ(platformLog(), (std::vector<std::string>{"status J1 received", "fetch O1", "status J1 data_fetched",
                                                       "error J1 " + message}));
    ASSERT_TRUE(printer->waitForEnded(1, kWait));
    EXPECT_EQ(printer->connectionCount(), 1u);
    EXPECT_TRUE(printer->received(0) == receipt) << "the first copy did not arrive whole";
    EXPECT_TRUE(Access::activeJobs(*service).empty());
}

TEST_F(DeliveryTest, ResetWhileSendingTheFirstCopyIsNotRetried)
{
    printer->setBehaviour(VirtualPrinter::Behaviour::ResetAfter, 100);
    // Larger than the loopback buffers can take unread, so the reset meets a send in progress.
    platform->putReceipt("O1", receiptFor("O1", 8 * 1024 * 1024));

    Access::accept(*service, notification("J1", "O1"));

    const std::string message = kSendFailed + kSuffix;
    ASSERT_EQ(reports->results().size(), 1u);
    EXPECT_EQ(reports->results()[0].message, message);
    EXPECT_EQ(entry("J1").stage, JobStage::Uncertain);
    EXPECT_EQ(entry("J1").error, message);
    EXPECT_EQ(printer->connectionCount(), 1u);
    EXPECT_EQ(platform->errorsFor("J1"), std::vector<std::string>{message});
}

TEST_F(DeliveryTest, UnreachablePrinterLeavesTheJobReadyAndARepeatedNotificationPrints)
{
    ASSERT_TRUE(printer->setRefusing(true));
    platform->putReceipt("O1", receiptFor("O1"));

    const auto started = Clock::now();
    Access::accept(*service, notification("J1", "O1"));
    const auto elapsed = Clock::now() - started;

    ASSERT_EQ(reports->results().size(), 1u);
    EXPECT_FALSE(reports->results()[0].printed);
    EXPECT_EQ(reports->results()[0].message, kCannotConnect);
    EXPECT_EQ(entry("J1").stage, JobStage::Ready);
    EXPECT_EQ(entry("J1").error, kCannotConnect);
    EXPECT_EQ(diskLedger().stageOf("J1"), "ready");
    EXPECT_GE(elapsed, std::chrono::milliseconds(250 + 500));  // both pauses were taken
    EXPECT_TRUE(Access::activeJobs(*service).empty());

    ASSERT_TRUE(printer->setRefusing(false));
    Access::accept(*service, notification("J1", "O1"));

    ASSERT_EQ(reports->results().size(), 2u);
    EXPECT_TRUE(reports->results()[1].printed);
    EXPECT_EQ(platformLog(),
              (std::vector<std::string>{"status J1 received", "fetch O1", "status J1 data_fetched",
                                        "error J1 " + kCannotConnect, "status J1 received", "fetch O1",
                                        "status J1 data_fetched", "status J1 printed"}));
    EXPECT_EQ(printer->allBytes(), receiptFor("O1"));
    EXPECT_EQ(diskLedger().stageOf("J1"), "completed");
}

struct FetchFailureCase {
    const char* name;
    Reply reply;
    std::size_t fetches;
    std::string message;
    JobStage startAt = JobStage::Fetch;
};

void PrintTo(const FetchFailureCase& c, std::ostream* out) { *out << c.name; }

class FetchFailure : public DeliveryHarness, public ::testing::WithParamInterface<FetchFailureCase> {};

TEST_P(FetchFailure, LeavesTheJobAtFetchWithItsMessage)
{
    const FetchFailureCase& c = GetParam();
    platform->putReceiptReply("O1", c.reply);
    if (c.startAt == JobStage::Fetch) {
        Access::accept(*service, notification("J1", "O1"));
    } else {
        ASSERT_TRUE(Access::putLedger(*service, {{"J1", {"P1", "O1", c.startAt, "An earlier failure."}}}));
        Access::deliver(*service, "J1");
    }

    ASSERT_EQ(reports->results().size(), 1u);
    EXPECT_EQ(reports->results()[0].message, c.message);
    EXPECT_FALSE(reports->results()[0].printed);
    EXPECT_EQ(entry("J1").stage, JobStage::Fetch);
    EXPECT_EQ(entry("J1").error, c.message);
    EXPECT_EQ(diskLedger().stageOf("J1"), "fetch");
    std::vector<std::string> expected{"status J1 received"};
    expected.insert(expected.end(), c.fetches, "fetch O1");
    expected.push_back("error J1 " + c.message);
    EXPECT_EQ(platformLog(), expected);
    EXPECT_EQ(printer->connectionCount(), 0u);
    EXPECT_TRUE(Access::activeJobs(*service).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Delivery, FetchFailure,
    ::testing::Values(
        FetchFailureCase{"DataEmpty", Reply{200, "{\"data\":\"\"}"}, 1, kEmptyData},
        FetchFailureCase{"DataNumber", Reply{200, "{\"data\":42}"}, 1, kEmptyData},
        FetchFailureCase{"DataMissing", Reply{200, "{\"receipt\":\"G0A=\"}"}, 1, kEmptyData},
        FetchFailureCase{"DataOutsideTheAlphabet", Reply{200, "{\"data\":\"G0A*\"}"}, 1, kEmptyData},
        FetchFailureCase{"TopLevelArray", Reply{200, "[\"G0A=\"]"}, 1, kEmptyData},
        FetchFailureCase{"BodyNotJson", Reply{200, "<html>receipt</html>"}, 1, kInvalidResponse},
        FetchFailureCase{"ServerError", Reply{500, "{}"}, 3,
                         "ESC/POS receipt retrieval failed: The API returned HTTP 500."},
        FetchFailureCase{"KeyRefused", Reply{401, "{\"message\":\"Invalid print API key.\"}"}, 1,
                         "ESC/POS receipt retrieval failed: The API returned HTTP 401. Invalid print API key."},
        FetchFailureCase{"BodyCutShort", Reply{200, "{\"data\":\"G0A=\"}", {}, true}, 3,
                         "ESC/POS receipt retrieval failed: The API response body was truncated (expected 15 bytes, "
                         "received 0)."},
        FetchFailureCase{"FromReady", Reply{200, "{\"data\":\"\"}"}, 1, kEmptyData, JobStage::Ready}),
    [](const ::testing::TestParamInfo<FetchFailureCase>& info) { return std::string(info.param.name); });

class RemovedPrinter : public DeliveryHarness, public ::testing::WithParamInterface<JobStage> {};

TEST_P(RemovedPrinter, LeavesTheStageAndRecordsTheMessage)
{
    ASSERT_TRUE(Access::putLedger(*service, {{"J1", {"P1", "O1", GetParam(), ""}}}));
    platform->putReceipt("O1", receiptFor("O1"));
    std::string error;
    ASSERT_TRUE(service->removePrinter(kPrinterId, error)) << error;

    Access::deliver(*service, "J1");

    const std::string message = "No configured printer matches the pending printer_id \"P1\".";
    ASSERT_EQ(reports->results().size(), 1u);
    EXPECT_EQ(reports->results()[0].message, message);
    EXPECT_EQ(entry("J1").stage, GetParam());
    EXPECT_EQ(entry("J1").error, message);
    EXPECT_EQ(readDiskLedger(stateFilePath()).pending["J1"].error, message);
    EXPECT_EQ(platformLog(), std::vector<std::string>{"error J1 " + message});
    EXPECT_TRUE(Access::activeJobs(*service).empty());
}

INSTANTIATE_TEST_SUITE_P(Delivery, RemovedPrinter, ::testing::Values(JobStage::Fetch, JobStage::Ready));

struct BlockedCase {
    const char* name;
    JobStage stage;
    std::string storedError;
    std::string message;
};

void PrintTo(const BlockedCase& c, std::ostream* out) { *out << c.name; }

class BlockedAtStart : public DeliveryHarness, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(BlockedAtStart, IsNeverSentAndIsReported)
{
    const BlockedCase& c = GetParam();
    ASSERT_TRUE(Access::putLedger(*service, {{"J1", {"P1", "O1", c.stage, c.storedError}}}));
    platform->putReceipt("O1", receiptFor("O1"));

    Access::deliver(*service, "J1");

    EXPECT_EQ(reports->statusLines(),
              std::vector<std::string>{"Print job J1 has an uncertain delivery outcome. " + c.message});
    EXPECT_EQ(platformLog(), std::vector<std::string>{"error J1 " + c.message});
    ASSERT_EQ(reports->results().size(), 1u);
    EXPECT_EQ(reports->results()[0].message, c.message);
    EXPECT_EQ(entry("J1").stage, c.stage);
    EXPECT_EQ(entry("J1").error, c.storedError);
    EXPECT_EQ(printer->connectionCount(), 0u);
    EXPECT_TRUE(Access::activeJobs(*service).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Delivery, BlockedAtStart,
    ::testing::Values(BlockedCase{"DeliveryStarted", JobStage::DeliveryStarted, "", kBlockedDefault},
                      BlockedCase{"Uncertain", JobStage::Uncertain, "The printer reset.", "The printer reset."}),
    [](const ::testing::TestParamInfo<BlockedCase>& info) { return std::string(info.param.name); });

struct SaveFailureCase {
    const char* name;
    int failingSave;  // counted from the start of delivery: 1 Ready, 2 DeliveryStarted, 3 completion
    std::string message;
    std::string diskStage;
    std::string diskError;
    std::vector<std::string> statusLines;
    std::vector<std::string> platformCalls;
    std::size_t copiesPrinted;
};

void PrintTo(const SaveFailureCase& c, std::ostream* out) { *out << c.name; }

class SaveFailure : public DeliveryHarness, public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(SaveFailure, StopsBeforeTheNextOutwardStep)
{
    const SaveFailureCase& c = GetParam();
    ASSERT_TRUE(Access::putLedger(*service, {{"J1", {"P1", "O1", JobStage::Fetch, ""}}}));
    platform->putReceipt("O1", receiptFor("O1"));
    int saves = 0;
    setAtomicWriteFaultHook([&](const std::string&) { return ++saves != c.failingSave; });

    Access::deliver(*service, "J1");

    ASSERT_EQ(reports->results().size(), 1u);
    EXPECT_FALSE(reports->results()[0].printed);
    EXPECT_EQ(reports->results()[0].message, c.message);
    EXPECT_EQ(diskLedger().stageOf("J1"), c.diskStage);
    EXPECT_EQ(diskLedger().pending["J1"].error, c.diskError);
    EXPECT_EQ(entry("J1").error, c.diskError);
    EXPECT_EQ(reports->statusLines(), c.statusLines);
    EXPECT_EQ(platformLog(), c.platformCalls);
    EXPECT_EQ(printer->connectionCount(), c.copiesPrinted);
    EXPECT_EQ(Access::completedJobs(*service).count("J1"), 0u);
    EXPECT_TRUE(Access::activeJobs(*service).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Delivery, SaveFailure,
    ::testing::Values(
        SaveFailureCase{"Ready", 1, kReadyNotSaved, "fetch", "", {},
                        {"status J1 received", "fetch O1", "error J1 " + kReadyNotSaved}, 0},
        SaveFailureCase{"DeliveryStarted", 2, kIntentNotSaved, "ready", "", {},
                        {"status J1 received", "fetch O1", "status J1 data_fetched", "error J1 " + kIntentNotSaved}, 0},
        SaveFailureCase{"Completion", 3, kCompletionNotSaved, "uncertain", kCompletionRecord, {kCompletionNotSaved},
                        {"status J1 received", "fetch O1", "status J1 data_fetched",
                         "error J1 " + kCompletionNotSaved},
                        1}),
    [](const ::testing::TestParamInfo<SaveFailureCase>& info) { return std::string(info.param.name); });

TEST_F(DeliveryTest, FailedStatusUpdatesAndErrorReportsDoNotChangeTheJob)
{
    platform->putReceipt("O1", receiptFor("O1"));
    platform->scriptAlways(Route::JobStatus, Reply{500, "{\"message\":\"Database unavailable.\"}"});
    platform->scriptAlways(Route::PrintError, Reply{503, ""});

    Access::accept(*service, notification("J1", "O1"));
    Access::accept(*service, notification("J2", "O-unknown"));

    const std::string statusFailed = "Brasslane job status update failed: The API returned HTTP 500. Database unavailable.";
    const std::string errorFailed = "Brasslane could not record the print error: The API returned HTTP 503.";
    EXPECT_EQ(reports->statusLines(), (std::vector<std::string>{statusFailed, statusFailed, statusFailed,
                                                                statusFailed, errorFailed}));
    const auto results = reports->results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].printed);
    EXPECT_EQ(results[1].message, "ESC/POS receipt retrieval failed: The API returned HTTP 404. Order not found.");
    EXPECT_EQ(diskLedger().stageOf("J1"), "completed");
    EXPECT_EQ(diskLedger().stageOf("J2"), "fetch");
    EXPECT_EQ(printer->allBytes(), receiptFor("O1"));
}

}  // namespace
}  // namespace kestrova::test
