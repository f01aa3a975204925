// The delivery pipeline's failures: each message, the ledger stage it leaves, and what the
// platform and the printer see. A failed report to the platform never changes a job's course.

#include "delivery_harness.h"
#include "delivery_messages.h"
#include "platform/atomic_file.h"

namespace kestrova::test {
namespace {

using Reply = PlatformApiStandIn::Reply;

using DeliveryFailureTest = DeliveryHarness;

// One case of the FetchFailure suite: the platform's reply to the receipt request for O1, how many
// "fetch O1" calls the platform must log, and the message expected both in the reported result and
// as the ledger's stored error. Only the HTTP 500 and cut-short cases expect 3 fetches, so only
// those are retried. startAt defaults to Fetch, meaning the job arrives as a notification; any
// other stage is written straight into the ledger first.
struct FetchFailureCase {
    const char* name;
    Reply reply;
    std::size_t fetches;
    std::string message;
    JobStage startAt = JobStage::Fetch;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const FetchFailureCase& c, std::ostream* out) { *out << c.name; }

class FetchFailure : public DeliveryHarness, public ::testing::WithParamInterface<FetchFailureCase> {};

TEST_P(FetchFailure, LeavesTheJobAtFetchWithItsMessage)
{
    const FetchFailureCase& c = GetParam();
    platform->putReceiptReply("O1", c.reply);
    // A job placed at a later stage carries an earlier error, so the check on entry("J1").error
    // also proves the fetch failure replaces it.
    if (c.startAt == JobStage::Fetch) {
        Access::accept(*service, notification("J1", "O1"));
    } else {
        ASSERT_TRUE(Access::putLedger(*service, {{"J1", {"P1", "O1", c.startAt, "An earlier failure."}}}));
        Access::deliver(*service, "J1");
    }

    // Exactly one result must be reported, so a retried fetch reports only its final failure.
    ASSERT_EQ(reports->results().size(), 1u);
    EXPECT_EQ(reports->results()[0].message, c.message);
    EXPECT_FALSE(reports->results()[0].printed);
    // Whatever stage the job started at, a failed fetch leaves it at Fetch, in memory and on disk.
    // The FromReady case shows a Ready job moved back.
    EXPECT_EQ(entry("J1").stage, JobStage::Fetch);
    EXPECT_EQ(entry("J1").error, c.message);
    EXPECT_EQ(diskLedger().stageOf("J1"), "fetch");
    // Expected platform calls: the received status, c.fetches fetch attempts, then the error
    // report. No data_fetched status follows a failed fetch.
    std::vector<std::string> expected{"status J1 received"};
    expected.insert(expected.end(), c.fetches, "fetch O1");
    expected.push_back("error J1 " + c.message);
    EXPECT_EQ(platformLog(), expected);
    // Nothing reaches the printer, and an empty active set shows the job is not left in flight
    // after the failure.
    EXPECT_EQ(printer->connectionCount(), 0u);
    EXPECT_TRUE(Access::activeJobs(*service).empty());
}

// Any 200 reply whose data is not a usable base64 string gives kEmptyData, including a number, a
// missing field, a character outside the alphabet and a top-level array. A body that is not JSON
// gives kInvalidResponse. In BodyCutShort the fourth Reply field cuts the body off; its 15
// expected bytes are the length of {"data":"G0A="}: 1 for the brace, 6 for "data", 1 for the
// colon, 6 for "G0A=" and 1 for the closing brace.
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

// Runs the same check from Fetch and from Ready, the two stages at which delivery has not yet
// begun.
class RemovedPrinter : public DeliveryHarness, public ::testing::WithParamInterface<JobStage> {};

TEST_P(RemovedPrinter, LeavesTheStageAndRecordsTheMessage)
{
    // The ledger ties J1 to printer P1, and the printer is removed before delivery. The job must
    // keep its stage, gain the error in memory and on disk, and cause only an error report: no
    // status and no fetch.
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

// A job already at DeliveryStarted or Uncertain. storedError is the ledger's error before
// delivery; message is what gets reported. With no stored error, kBlockedDefault is reported. A
// stored error is reported as it is.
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

    // Such a job is refused before any fetch. The status line puts the uncertain-outcome sentence
    // before the message, the stored stage and error stay unchanged, and no printer connection is
    // made.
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

// One case of the SaveFailure suite: which atomic write during delivery fails, and what the
// result, the disk, the status lines, the platform and the printer must show afterwards.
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
    // The hook is called for each atomic write and counts them. It returns false only for the
    // c.failingSave-th write, which makes that single write fail while every other write goes
    // through.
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
    // Whichever save fails, the job is not counted as completed, and nothing stays active.
    EXPECT_EQ(Access::completedJobs(*service).count("J1"), 0u);
    EXPECT_TRUE(Access::activeJobs(*service).empty());
}

// If the Ready save fails, the disk stays at fetch and no data_fetched status is sent. If the
// intent save fails, the disk stays at ready and no byte is sent. If the completion save fails,
// one copy has already printed, so the disk ends at uncertain with kCompletionRecord as its error,
// and the message also appears as a status line.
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

// JobStatus always answers 500 and PrintError always 503, yet J1 is still printed and completed,
// and J2, whose order the platform does not know (404), stays at Fetch. The four status failures
// come before the single failed error report, which is J2's.
TEST_F(DeliveryFailureTest, FailedStatusUpdatesAndErrorReportsDoNotChangeTheJob)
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
