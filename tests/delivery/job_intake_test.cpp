// Job intake: validation of a notification, the decision between a new, a pending and a
// completed job, the durable Fetch record, and the bounded queue of the network thread.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "delivery_harness.h"
#include "delivery_messages.h"
#include "platform/atomic_file.h"

namespace kestrova::test {
namespace {

const std::string kInvalidUpdate = "Ignored an invalid print job update.";
// The texts differ: kMissingResult goes in the reported result, and kMissingReport is what the
// platform receives.
const std::string kMissingResult = "The push message is missing job_id, order_id, printer_id, or printer_type.";
const std::string kMissingReport = "Invalid print job: job_id, order_id, printer_id, or printer_type is missing.";
const std::string kBlocked =
    "This job has a previously uncertain delivery outcome. Automatic reprinting is blocked; verify the printer.";
const std::string kLedgerFull = "The durable pending-job limit was reached; this job was not accepted for printing.";
const std::string kNotSaved = "The print job could not be saved durably and was not sent to the printer.";
const std::string kQueueFull = "The print-job queue is full; incoming jobs are being dropped.";
const std::string kOversizedUpdate = "Ignored an oversized print job update.";
const std::string kOversizedId = "Invalid print job: job_id, order_id, or printer_id is longer than 256 bytes.";
// 257 bytes, one more than the 256-byte id bound.
const std::string kLongId(257, 'x');

// A notification for J1 padded with an ignored member to exactly `size` bytes.
std::string notificationOfSize(std::size_t size)
{
    // The tail is J1's notification without its opening brace.
    const std::string tail = notification("J1", "O1").substr(1);
    const std::string head = "{\"pad\":\"\",";
    // Builds {"pad":" + p×n + ", + tail, with n = size − 10 − tail length, so the result is
    // exactly size bytes. size must be at least 10 plus the tail length.
    return head.substr(0, 8) + std::string(size - head.size() - tail.size(), 'p') + head.substr(8) + tail;
}

void expectResult(const PrinterService::JobResult& actual, const PrinterService::JobResult& expected)
{
    // Compares the four fields the suites check, so a mismatch names the field that differs.
    EXPECT_EQ(actual.jobId, expected.jobId);
    EXPECT_EQ(actual.printerId, expected.printerId);
    EXPECT_EQ(actual.printed, expected.printed);
    EXPECT_EQ(actual.message, expected.message);
}

// A notification that is refused: what the staff see, what the platform hears, and that
// nothing is stored or printed.
struct RefusalCase {
    const char* name;
    std::string payload;
    // Texts expected from the status callback, in order.
    std::vector<std::string> statusLines;
    // Expected platform calls, in platformLog's form.
    std::vector<std::string> platformCalls;
    // nullopt means no job result is reported at all.
    std::optional<PrinterService::JobResult> result;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusedNotification : public DeliveryHarness, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedNotification, IsReportedAndNothingIsStoredOrPrinted)
{
    const RefusalCase& c = GetParam();
    Access::accept(*service, c.payload);

    // Each refusal's status lines, platform calls and result must match exactly, so no extra
    // report goes out.
    EXPECT_EQ(reports->statusLines(), c.statusLines);
    EXPECT_EQ(platformLog(), c.platformCalls);
    const auto results = reports->results();
    ASSERT_EQ(results.size(), c.result ? 1u : 0u);
    if (c.result) expectResult(results[0], *c.result);

    // Nothing in memory, on disk or at the printer: a refused notification leaves no trace in the
    // ledger.
    EXPECT_TRUE(Access::pendingJobs(*service).empty());
    EXPECT_TRUE(Access::activeJobs(*service).empty());
    EXPECT_TRUE(diskLedger().pending.empty());
    EXPECT_EQ(printer->connectionCount(), 0u);
}

// Quotes the type as received, so lower-case "escpos" is the only accepted spelling in these
// cases.
const std::string kUnsupported =
    "Unsupported printer job type \"ESCPOS\"; this backend currently prints ESC/POS jobs only.";
const std::string kUnknownPrinter = "No configured printer matches printer_id \"P9\".";

// These cases show the intake order. A payload that is not a JSON object only produces
// kInvalidUpdate. A job_id that is missing or not a string gives a result with an empty jobId and
// no platform call. Other missing fields send an error for J1 without "received". An unsupported
// type or unknown printer sends "received" first, then the error. An oversized job id is neither
// stored nor sent. A printerId that is missing or too long is reported as empty.
INSTANTIATE_TEST_SUITE_P(
    Intake, RefusedNotification,
    ::testing::Values(
        RefusalCase{"NotJson", "{\"job_id\":\"J1\",", {kInvalidUpdate}, {}, std::nullopt},
        RefusalCase{"TopLevelArray", "[{\"job_id\":\"J1\"}]", {kInvalidUpdate}, {}, std::nullopt},
        RefusalCase{"TopLevelString", "\"J1\"", {kInvalidUpdate}, {}, std::nullopt},
        RefusalCase{"JobIdMissing", "{\"order_id\":\"O1\",\"printer_id\":\"P1\",\"printer_type\":\"escpos\"}", {}, {},
                    PrinterService::JobResult{"", "P1", false, kMissingResult}},
        RefusalCase{"JobIdNumeric",
                    "{\"job_id\":17,\"order_id\":\"O1\",\"printer_id\":\"P1\",\"printer_type\":\"escpos\"}", {}, {},
                    PrinterService::JobResult{"", "P1", false, kMissingResult}},
        RefusalCase{"OrderIdMissing", "{\"job_id\":\"J1\",\"printer_id\":\"P1\",\"printer_type\":\"escpos\"}", {},
                    {"error J1 " + kMissingReport}, PrinterService::JobResult{"J1", "P1", false, kMissingResult}},
        RefusalCase{"OrderIdEmpty",
                    "{\"job_id\":\"J1\",\"order_id\":\"\",\"printer_id\":\"P1\",\"printer_type\":\"escpos\"}", {},
                    {"error J1 " + kMissingReport}, PrinterService::JobResult{"J1", "P1", false, kMissingResult}},
        RefusalCase{"PrinterIdMissing", "{\"job_id\":\"J1\",\"order_id\":\"O1\",\"printer_type\":\"escpos\"}", {},
                    {"error J1 " + kMissingReport}, PrinterService::JobResult{"J1", "", false, kMissingResult}},
        RefusalCase{"PrinterTypeNull",
                    "{\"job_id\":\"J1\",\"order_id\":\"O1\",\"printer_id\":\"P1\",\"printer_type\":null}", {},
                    {"error J1 " + kMissingReport}, PrinterService::JobResult{"J1", "P1", false, kMissingResult}},
        RefusalCase{"PrinterTypeInCapitals", notification("J1", "O1", "P1", "ESCPOS"), {},
                    {"status J1 received", "error J1 " + kUnsupported},
                    PrinterService::JobResult{"J1", "P1", false, kUnsupported}},
        RefusalCase{"PrinterNotConfigured", notification("J1", "O1", "P9"), {},
                    {"status J1 received", "error J1 " + kUnknownPrinter},
                    PrinterService::JobResult{"J1", "P9", false, kUnknownPrinter}},
        // An id over 256 bytes is never stored, and an oversized job id never sent back.
        RefusalCase{"JobIdOverTheBound", notification(kLongId, "O1"), {kOversizedId}, {},
                    PrinterService::JobResult{"", "P1", false, kOversizedId}},
        RefusalCase{"OrderIdOverTheBound", notification("J1", kLongId), {kOversizedId}, {"error J1 " + kOversizedId},
                    PrinterService::JobResult{"J1", "P1", false, kOversizedId}},
        RefusalCase{"PrinterIdOverTheBound", notification("J1", "O1", kLongId), {kOversizedId},
                    {"error J1 " + kOversizedId}, PrinterService::JobResult{"J1", "", false, kOversizedId}},
        RefusalCase{"OversizedIdWithOthersMissing",
                    "{\"job_id\":\"J1\",\"order_id\":\"" + kLongId + "\",\"printer_type\":\"escpos\"}",
                    {kOversizedId}, {"error J1 " + kOversizedId},
                    PrinterService::JobResult{"J1", "", false, kOversizedId}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

using IntakeTest = DeliveryHarness;

TEST_F(IntakeTest, NewJobIsOnDiskAtFetchBeforeTheFirstPlatformCall)
{
    platform->putReceipt("O1", receiptFor("O1"));
    std::mutex seen;  // the observer runs on a server thread
    std::string stageAtFirstCall;
    // Records the disk stage at the first platform call of any route, which is the "received"
    // status.
    platform->setObserver([&](const PlatformApiStandIn::Call&) {
        std::lock_guard guard(seen);
        if (stageAtFirstCall.empty()) stageAtFirstCall = readDiskLedger(stateFilePath()).stageOf("J1");
    });

    Access::accept(*service, notification("J1", "O1"));

    std::lock_guard guard(seen);
    // "fetch" shows the job was durable before the platform heard anything about it.
    EXPECT_EQ(stageAtFirstCall, "fetch");
    ASSERT_EQ(reports->results().size(), 1u);
    expectResult(reports->results()[0], {"J1", "P1", true, kPrinted});
}

TEST_F(IntakeTest, CompletedJobIsADuplicateWithoutAnyPlatformCall)
{
    // Empty pending map and J1 already completed.
    ASSERT_TRUE(Access::putLedger(*service, {}, {"J1"}));

    Access::accept(*service, notification("J1", "O1"));

    ASSERT_EQ(reports->results().size(), 1u);
    expectResult(reports->results()[0], {"J1", "P1", true, kDuplicate});
    // A duplicate makes no platform call, not even "received", and shows no status line.
    EXPECT_TRUE(platform->calls().empty());
    EXPECT_TRUE(reports->statusLines().empty());
    EXPECT_EQ(printer->connectionCount(), 0u);
}

TEST_F(IntakeTest, JobWhoseDeliveryMayHaveStartedIsBlocked)
{
    // Both stages mean bytes may already have reached the printer. The receipts exist, so any
    // fetch would succeed if one were attempted.
    ASSERT_TRUE(Access::putLedger(*service, {{"J1", {"P1", "O1", JobStage::DeliveryStarted, ""}},
                                             {"J2", {"P1", "O2", JobStage::Uncertain, "The printer reset."}}}));
    platform->putReceipt("O1", receiptFor("O1"));
    platform->putReceipt("O2", receiptFor("O2"));

    Access::accept(*service, notification("J1", "O1"));
    Access::accept(*service, notification("J2", "O2"));

    EXPECT_EQ(reports->statusLines(), (std::vector<std::string>{kBlocked, kBlocked}));
    // The error is sent without a "received" status and without fetching.
    EXPECT_EQ(platformLog(), (std::vector<std::string>{"error J1 " + kBlocked, "error J2 " + kBlocked}));
    const auto results = reports->results();
    ASSERT_EQ(results.size(), 2u);
    expectResult(results[0], {"J1", "P1", false, kBlocked});
    expectResult(results[1], {"J2", "P1", false, kBlocked});
    EXPECT_EQ(entry("J1").stage, JobStage::DeliveryStarted);
    EXPECT_EQ(entry("J2").stage, JobStage::Uncertain);
    // Blocking changes neither the stage nor the stored error.
    EXPECT_EQ(entry("J2").error, "The printer reset.");
    EXPECT_TRUE(Access::activeJobs(*service).empty());
    EXPECT_EQ(printer->connectionCount(), 0u);
}

TEST_F(IntakeTest, PendingJobThatIsBeingDeliveredIsNotStartedTwice)
{
    ASSERT_TRUE(Access::putLedger(*service, {{"J1", {"P1", "O1", JobStage::Ready, ""}}}));
    // Marks J1 as being delivered already, as a running worker would.
    Access::markActive(*service, "J1");
    platform->putReceipt("O1", receiptFor("O1"));

    Access::accept(*service, notification("J1", "O1"));

    // The repeated notification is dropped without any report or platform call.
    EXPECT_TRUE(reports->statusLines().empty());
    EXPECT_TRUE(reports->results().empty());
    EXPECT_TRUE(platform->calls().empty());
    EXPECT_EQ(entry("J1").stage, JobStage::Ready);
    EXPECT_EQ(Access::activeJobs(*service), std::set<std::string>{"J1"});
    EXPECT_EQ(printer->connectionCount(), 0u);
}

TEST_F(IntakeTest, FullLedgerRefusesNewJobsButStillDeliversWaitingOnes)
{
    std::map<std::string, PendingJob> waiting;
    for (int i = 0; i < 1000; ++i) {
        char id[16];
        // Gives W0000 to W0999, 1000 pending entries that fill the ledger.
        std::snprintf(id, sizeof id, "W%04d", i);
        waiting[id] = PendingJob{"P1", std::string("O-") + id, JobStage::Fetch, ""};
    }
    ASSERT_TRUE(Access::putLedger(*service, waiting));
    platform->putReceipt("O-W0500", receiptFor("O-W0500"));

    Access::accept(*service, notification("J-new", "O-new"));
    Access::accept(*service, notification("W0500", "O-W0500"));

    const auto results = reports->results();
    ASSERT_EQ(results.size(), 2u);
    expectResult(results[0], {"J-new", "P1", false, kLedgerFull});
    // W0500 is already pending, so the full ledger does not stop its delivery. J-new is refused
    // after its "received" status.
    expectResult(results[1], {"W0500", "P1", true, kPrinted});
    EXPECT_EQ(platformLog(), (std::vector<std::string>{"status J-new received", "error J-new " + kLedgerFull,
                                                       "status W0500 received", "fetch O-W0500",
                                                       "status W0500 data_fetched", "status W0500 printed"}));
    const auto ledger = Access::pendingJobs(*service);
    // 999, because W0500 left the pending map when it completed and J-new was never added.
    EXPECT_EQ(ledger.size(), 999u);
    EXPECT_EQ(ledger.count("J-new"), 0u);
    EXPECT_EQ(printer->allBytes(), receiptFor("O-W0500"));
}

TEST_F(IntakeTest, JobThatCannotBeSavedIsRefusedAndAcceptedLater)
{
    platform->putReceipt("O1", receiptFor("O1"));
    // Returning false makes every atomic write fail.
    setAtomicWriteFaultHook([](const std::string&) { return false; });

    Access::accept(*service, notification("J1", "O1"));

    EXPECT_EQ(platformLog(), (std::vector<std::string>{"status J1 received", "error J1 " + kNotSaved}));
    ASSERT_EQ(reports->results().size(), 1u);
    expectResult(reports->results()[0], {"J1", "P1", false, kNotSaved});
    EXPECT_TRUE(Access::pendingJobs(*service).empty());
    EXPECT_TRUE(Access::activeJobs(*service).empty());
    EXPECT_EQ(diskLedger().stageOf("J1"), "absent");
    // The failed save leaves no temporary file next to the state file.
    EXPECT_FALSE(std::filesystem::exists(stateFilePath() + ".tmp"));
    EXPECT_EQ(printer->connectionCount(), 0u);

    setAtomicWriteFaultHook(nullptr);
    // Nothing was recorded the first time, so the same notification is treated as a new job and
    // printed.
    Access::accept(*service, notification("J1", "O1"));
    ASSERT_EQ(reports->results().size(), 2u);
    expectResult(reports->results()[1], {"J1", "P1", true, kPrinted});
    EXPECT_EQ(printer->allBytes(), receiptFor("O1"));
}

TEST_F(IntakeTest, NetworkThreadQueuesAtMostAThousandPayloads)
{
    Access::notify(*service, std::string());  // an empty payload is not queued
    for (int i = 0; i < 1000; ++i) Access::notify(*service, notification("J" + std::to_string(i), "O"));
    // The empty payload was not counted, so exactly the 1000 notifications are queued.
    EXPECT_EQ(Access::queuedPayloads(*service), 1000u);
    EXPECT_TRUE(reports->statusLines().empty());

    Access::notify(*service, notification("J-dropped", "O"));

    EXPECT_EQ(Access::queuedPayloads(*service), 1000u);
    // The 1001st is dropped and reported once, and the queue keeps its 1000.
    EXPECT_EQ(reports->statusLines(), std::vector<std::string>{kQueueFull});
}

TEST_F(IntakeTest, IdsOfTwoHundredFiftySixBytesArePrinted)
{
    const std::string longest(256, 'i');
    PrinterConfig config;
    // The key's middle part is the 256-byte string, the same shape as kApiKey with P1. The
    // notification below addresses that printer id.
    config.apiKey = "brasslane|" + longest + "|k";
    config.host = "127.0.0.1";
    config.port = printer->port();
    std::string error;
    ASSERT_TRUE(service->configurePrinter(config, error)) << error;
    platform->putReceipt(longest, receiptFor("O1"));

    // All three ids are exactly 256 bytes, the largest allowed.
    Access::accept(*service, notification(longest, longest, longest));

    ASSERT_EQ(reports->results().size(), 1u);
    expectResult(reports->results()[0], {longest, longest, true, kPrinted});
    EXPECT_EQ(diskLedger().stageOf(longest), "completed");
}

TEST_F(IntakeTest, NetworkThreadRefusesPayloadsOverSixtyFourKibibytes)
{
    const std::string largest = notificationOfSize(64 * 1024);
    ASSERT_EQ(largest.size(), 65536u);
    Access::notify(*service, largest);
    // Exactly 65536 bytes is accepted.
    EXPECT_EQ(Access::queuedPayloads(*service), 1u);
    EXPECT_TRUE(reports->statusLines().empty());

    Access::notify(*service, notificationOfSize(64 * 1024 + 1));

    EXPECT_EQ(Access::queuedPayloads(*service), 1u);
    // One byte more is refused with a status line, and the earlier payload stays queued.
    EXPECT_EQ(reports->statusLines(), std::vector<std::string>{kOversizedUpdate});
    platform->putReceipt("O1", receiptFor("O1"));
    // Handles the one queued payload on the test thread.
    Access::acceptQueued(*service);
    ASSERT_EQ(reports->results().size(), 1u);
    expectResult(reports->results()[0], {"J1", "P1", true, kPrinted});
}

// Before ids and payloads were bounded, a few notifications with multi-megabyte ids pushed
// every save past what the state file may hold, and from then on no job was accepted.
TEST_F(IntakeTest, FloodOfOversizedNotificationsLeavesTheServiceAcceptingJobs)
{
    // Eight 3 MiB ids exceed the 64 KiB payload limit and produce kOversizedUpdate. Eight 60 KiB
    // ids fit under that limit but exceed the 256-byte id bound and produce kOversizedId.
    const std::string hugeId(3 * 1024 * 1024, 'h');
    for (int i = 0; i < 8; ++i) Access::notify(*service, notification(std::to_string(i) + hugeId, "O-big"));
    const std::string longId(60 * 1024, 'l');
    for (int i = 0; i < 8; ++i) Access::notify(*service, notification(std::to_string(i) + longId, "O-big"));
    Access::acceptQueued(*service);

    platform->putReceipt("O1", receiptFor("O1"));
    Access::accept(*service, notification("J1", "O1"));
    std::string error;
    // Removing and re-adding P1 must still succeed after the flood.
    ASSERT_TRUE(service->removePrinter(kPrinterId, error)) << error;
    configurePrinter();

    const auto results = reports->results();
    ASSERT_FALSE(results.empty());
    expectResult(results.back(), {"J1", "P1", true, kPrinted});
    EXPECT_EQ(printer->allBytes(), receiptFor("O1"));
    EXPECT_TRUE(Access::pendingJobs(*service).empty());
    EXPECT_EQ(Access::completedJobs(*service), std::set<std::string>{"J1"});
    const auto lines = reports->statusLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kOversizedUpdate), 8);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kOversizedId), 8);
    // A new service loading the same state file still finds J1 completed.
    replaceService();  // the state file still loads
    EXPECT_EQ(Access::completedJobs(*service), std::set<std::string>{"J1"});
}

// With the worker running and busy on one job, the 1001st waiting payload is dropped and the
// thousand before it are handled in arrival order.
TEST_F(IntakeTest, PayloadBeyondTheQueueBoundIsDroppedWhileTheWorkerIsBusy)
{
    std::set<std::string> completed;
    std::vector<std::string> waiting;
    for (int i = 0; i < 1000; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "D%04d", i);
        waiting.push_back(id);
        // Marking all 1000 ids completed makes each waiting payload a duplicate that needs no
        // fetch.
        completed.insert(id);
    }
    ASSERT_TRUE(Access::putLedger(*service, {}, completed));
    // The fixture's service is gone before the live one starts on the same data directory.
    service.reset();
    platform->putReceipt("O-busy", receiptFor("O-busy"));
    // Holds every receipt fetch, so the worker stalls on J-busy's fetch.
    platform->holdRequests([](const PlatformApiStandIn::Call& call) { return call.route == Route::ReceiptFetch; });

    PrinterService live(deployment(), ServiceIntervals{});
    ReportLog liveReports;
    liveReports.attach(live);
    std::string error;
    // start runs the real worker thread, unlike the fixture's service.
    ASSERT_TRUE(live.start(utf8ToUtf16(dataDirectory), utf8ToUtf16(workDirectory), error)) << error;

    Access::notify(live, notification("J-busy", "O-busy"));
    // Once the fetch is held, J-busy is off the queue. The next 1000 payloads fill it and the
    // 1001st overflows.
    ASSERT_TRUE(platform->waitForHeld(1, kWait));
    for (const std::string& id : waiting) Access::notify(live, notification(id, "O"));
    Access::notify(live, notification("J-dropped", "O"));
    EXPECT_TRUE(liveReports.waitForStatusLine(kQueueFull, kWait));
    // The hold predicate is cleared before release, so later fetches are not held.
    platform->holdRequests(nullptr);
    platform->releaseHeld();

    // 1001 results: J-busy plus the 1000 queued ids.
    ASSERT_TRUE(liveReports.waitForResults(1001, kWait));
    // Stops the worker before the results are read.
    live.stop();
    const auto results = liveReports.results();
    ASSERT_EQ(results.size(), 1001u);
    expectResult(results[0], {"J-busy", "P1", true, kPrinted});
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        SCOPED_TRACE(waiting[i]);
        // The queued payloads are handled in arrival order.
        expectResult(results[i + 1], {waiting[i], "P1", true, kDuplicate});
    }
    // The dropped job never reached the platform.
    EXPECT_TRUE(platform->statusesFor("J-dropped").empty());
}

}  // namespace
}  // namespace kestrova::test
