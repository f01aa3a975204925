// The delivery pipeline's road: the platform calls as the job API defines them, "printed" only
// once the completion is on disk, copies, and retries only while nothing can have been printed.

#include <chrono>
#include <future>

#include "delivery_harness.h"
#include "delivery_messages.h"

namespace kestrova::test {
namespace {

using Clock = std::chrono::steady_clock;

using DeliveryTest = DeliveryHarness;

TEST_F(DeliveryTest, PlatformCallsFollowTheJobApi)
{
    // The space, quotes, slash and two-byte UTF-8 character test JSON escaping in the fetch body
    // and percent-encoding in the status URL, which becomes %20, %22, %2F and %C3%A9.
    const std::string jobId = "J \"1\"/\xC3\xA9";
    const std::string orderId = "O \"7\"";
    platform->putReceipt(orderId, receiptFor(orderId));

    Access::accept(*service, notification(jobId, orderId));
    Access::accept(*service, notification("J2", "O-unknown"));

    const auto calls = platform->calls();
    // J1 makes 4 calls (received, fetch, data_fetched, printed) and J2 makes 3 (received, fetch,
    // error). That is why the fetch is calls[1] and the error is calls[6].
    ASSERT_EQ(calls.size(), 7u);
    const auto& fetch = calls[1];
    EXPECT_EQ(fetch.method, "POST");
    EXPECT_EQ(fetch.target, "/printing/client/order-to-escpos");
    EXPECT_EQ(fetch.body, "{\"query\":{\"_id\":\"O \\\"7\\\"\"}}");
    EXPECT_EQ(fetch.header("Authorization"), std::string("Bearer ") + kApiKey);
    EXPECT_EQ(fetch.header("Content-Type"), "application/json");
    const std::string statusTarget = "/printing/jobs/update/status?_id=J%20%221%22%2F%C3%A9&status=";
    // Status updates are bare GETs: no Authorization header, no Content-Type and no body. Only the
    // receipt fetch carries the API key.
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
    // "O-unknown" has no receipt, so the fetch for J2 gets a 404. The job is reported as an error
    // instead of being printed.
    EXPECT_EQ(error.body,
              "{\"_id\":\"J2\",\"error\":\"ESC/POS receipt retrieval failed: The API returned HTTP 404. Order not "
              "found.\"}");
    EXPECT_EQ(error.header("Content-Type"), "application/json");
    EXPECT_FALSE(error.hasHeader("Authorization"));

    // Only J1's receipt reached the printer, byte for byte, including its NUL and ESC bytes.
    EXPECT_EQ(printer->allBytes(), receiptFor(orderId));
    EXPECT_EQ(diskLedger().stageOf(jobId), "completed");
    EXPECT_TRUE(Access::activeJobs(*service).empty());
}

TEST_F(DeliveryTest, ReceiptDataWrappedOverSeveralLinesIsPrinted)
{
    // "\x1b@Kitchen ticket\n" in Base64, wrapped as a line-breaking encoder would send it.
    platform->putReceiptReply("O1", PlatformApiStandIn::Reply{200, "{\"data\":\"G0BLaXRj\\r\\naGVuIHRp\\nY2tldAo=\\n\"}"});

    Access::accept(*service, notification("J1", "O1"));

    EXPECT_EQ(printer->allBytes(), "\x1b@Kitchen ticket\n");
    EXPECT_EQ(platform->statusesFor("J1"), (std::vector<std::string>{"received", "data_fetched", "printed"}));
}

TEST_F(DeliveryTest, PrintedIsReportedOnlyOnceTheCompletionIsOnDisk)
{
    platform->putReceipt("O1", receiptFor("O1"));
    std::mutex seen;  // the observer runs on a server thread
    std::string stageWhenPrintedArrived;
    // Reads the disk ledger at the moment "printed" reaches the platform, so the test sees what a
    // crash at that moment would leave behind.
    platform->setObserver([&](const PlatformApiStandIn::Call& call) {
        if (call.route == Route::JobStatus && call.status == "printed") {
            std::lock_guard guard(seen);
            stageWhenPrintedArrived = readDiskLedger(stateFilePath()).stageOf("J1");
        }
    });

    Access::accept(*service, notification("J1", "O1"));

    {
        std::lock_guard guard(seen);
        // "completed" here means the completion was durable before the platform was told the job
        // printed.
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
    // configured is the value given to the service, and sent is the number of whole connections
    // expected.
    const char* name;
    std::int32_t configured;
    std::size_t sent;
};

// gtest uses this to print the case name in failure messages.
void PrintTo(const CopiesCase& c, std::ostream* out) { *out << c.name; }

class DeliveryCopies : public DeliveryHarness, public ::testing::WithParamInterface<CopiesCase> {};

TEST_P(DeliveryCopies, EachCopyIsOneWholeConnection)
{
    // Goes around configurePrinter, so zero, negative and very large values reach the service
    // unchanged.
    Access::setCopies(*service, kPrinterId, GetParam().configured);
    const std::string receipt = receiptFor("O1");
    platform->putReceipt("O1", receipt);

    Access::accept(*service, notification("J1", "O1"));

    ASSERT_EQ(reports->results().size(), 1u);
    EXPECT_TRUE(reports->results()[0].printed) << reports->results()[0].message;
    // Waits for every connection to end before reading them, because the printer records them on
    // its own thread.
    ASSERT_TRUE(printer->waitForEnded(GetParam().sent, kWait));
    const auto connections = printer->connections();
    ASSERT_EQ(connections.size(), GetParam().sent);
    for (const auto& connection : connections) {
        // Each copy is a separate connection that carries the whole receipt and is closed by the
        // sender.
        EXPECT_EQ(connection.bytes, receipt);
        EXPECT_TRUE(connection.closedBySender);
    }
}

// In these cases 0 and -4 give one copy, 3 gives three, and 250 gives 99.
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
    // At 64 KiB per 2 ms, the 8 MiB receipt takes at least 128 × 2 = 256 ms to drain. The first
    // copy is therefore still in progress when refusal starts.
    slow.slowInterval = std::chrono::milliseconds(2);
    // Replaces the printer from SetUp, and configurePrinter(3) then points P1 at the new port with
    // three copies.
    printer = std::make_unique<VirtualPrinter>(slow);
    configurePrinter(3);
    const std::string receipt = receiptFor("O1", 8 * 1024 * 1024);
    platform->putReceipt("O1", receipt);
    // Runs on another thread, because accept blocks the test thread. It turns on refusal as soon
    // as the first copy connects, so the second copy cannot connect.
    auto refuseAfterFirst = std::async(std::launch::async, [this] {
        return printer->waitForConnections(1, kWait) && printer->setRefusing(true);
    });

    Access::accept(*service, notification("J1", "O1"));

    // get() also waits for the helper thread to finish before the results are checked.
    ASSERT_TRUE(refuseAfterFirst.get());
    const std::string message = kCannotConnect + kSuffix;
    ASSERT_EQ(reports->results().size(), 1u);
    EXPECT_FALSE(reports->results()[0].printed);
    EXPECT_EQ(reports->results()[0].message, message);
    // Uncertain, not Ready, because the first copy may have printed. Neither data_fetched nor a
    // second fetch is repeated.
    EXPECT_EQ(entry("J1").stage, JobStage::Uncertain);
    EXPECT_EQ(entry("J1").error, message);
    EXPECT_EQ(diskLedger().stageOf("J1"), "uncertain");
    EXPECT_EQ(platformLog(), (std::vector<std::string>{"status J1 received", "fetch O1", "status J1 data_fetched",
                                                       "error J1 " + message}));
    // The first connection may still be draining, so the test waits for it to end before counting.
    ASSERT_TRUE(printer->waitForEnded(1, kWait));
    EXPECT_EQ(printer->connectionCount(), 1u);
    EXPECT_TRUE(printer->received(0) == receipt) << "the first copy did not arrive whole";
    EXPECT_TRUE(Access::activeJobs(*service).empty());
}

TEST_F(DeliveryTest, ResetWhileSendingTheFirstCopyIsNotRetried)
{
    // The printer resets the connection partway through the first copy.
    printer->setBehaviour(VirtualPrinter::Behaviour::ResetAfter, 100);
    // Larger than the loopback buffers can take unread, so the reset meets a send in progress.
    platform->putReceipt("O1", receiptFor("O1", 8 * 1024 * 1024));

    Access::accept(*service, notification("J1", "O1"));

    const std::string message = kSendFailed + kSuffix;
    ASSERT_EQ(reports->results().size(), 1u);
    EXPECT_EQ(reports->results()[0].message, message);
    EXPECT_EQ(entry("J1").stage, JobStage::Uncertain);
    EXPECT_EQ(entry("J1").error, message);
    // One connection only: once bytes may have reached the printer, the job is not retried.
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
    // The job stays Ready because no connection was ever made, so nothing can have printed and a
    // later notification may deliver it.
    EXPECT_EQ(entry("J1").stage, JobStage::Ready);
    EXPECT_EQ(entry("J1").error, kCannotConnect);
    EXPECT_EQ(diskLedger().stageOf("J1"), "ready");
    EXPECT_GE(elapsed, std::chrono::milliseconds(250 + 500));  // both pauses were taken
    EXPECT_TRUE(Access::activeJobs(*service).empty());

    // The notification comes again once the printer's pause (30 seconds) is over.
    ASSERT_TRUE(printer->setRefusing(false));
    // Moves the service's backoff clock 30 seconds ahead, so the printer's pause counts as over
    // without waiting.
    Access::setBackoffClock(*service, [] { return Clock::now() + std::chrono::seconds(30); });
    Access::accept(*service, notification("J1", "O1"));

    ASSERT_EQ(reports->results().size(), 2u);
    EXPECT_TRUE(reports->results()[1].printed);
    // The second notification repeats received, fetch and data_fetched before printed. A Ready job
    // is fetched again.
    EXPECT_EQ(platformLog(),
              (std::vector<std::string>{"status J1 received", "fetch O1", "status J1 data_fetched",
                                        "error J1 " + kCannotConnect, "status J1 received", "fetch O1",
                                        "status J1 data_fetched", "status J1 printed"}));
    // The printer holds exactly one receipt, so the refused attempts sent no bytes.
    EXPECT_EQ(printer->allBytes(), receiptFor("O1"));
    EXPECT_EQ(diskLedger().stageOf("J1"), "completed");
}

}  // namespace
}  // namespace kestrova::test
