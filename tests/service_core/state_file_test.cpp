// The state file: its exact layout, a save-and-load round trip, failed saves and the ledger rollbacks.

#include "service_test_support.h"

namespace kestrova::test {
namespace {

using Access = PrinterServiceTestAccess;

class ServiceStateFileTest : public ServiceCoreTest {};

void addPending(PrinterService& service, const std::string& jobId, const std::string& printerId, JobStage stage,
                const std::string& error = "")
{
    Access access(service);
    std::lock_guard lock(access.mutex());
    // The order id is always "order-" plus the job id, which the expected layouts rely on; a job
    // with the same id is overwritten.
    access.pendingJobs()[jobId] = PendingJob{printerId, "order-" + jobId, stage, error};
}

TEST_F(ServiceStateFileTest, SavedFileMatchesTheLayoutByteForByte)
{
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    attach(service);
    Access access(service);
    {
        std::lock_guard lock(access.mutex());
        access.deviceToken() = "tok-1";
        // A quote and a backslash check that both are escaped in the saved text.
        access.deviceAuth() = "a\"uth\\1";
    }
    std::string error;
    PrinterConfig bar = networkPrinter("acct|B2|extra", "192.0.2.10", 9101, 2);
    // The quotes and the tab get escaped, while the slash is written as it is.
    bar.name = "Bar \"Front\"\t1/2";
    ASSERT_TRUE(service.configurePrinter(bar, error)) << error;
    PrinterConfig kitchen;
    // The literal is split so the hex escape ends where intended; the name reaches the file as raw
    // UTF-8.
    kitchen.name = "K\xc3\xbc" "che";
    kitchen.apiKey = "acct|A1";
    kitchen.transport = PrinterTransport::Shared;
    kitchen.sharedName = u"K\u00fcche EPSON";
    kitchen.copies = 1;
    ASSERT_TRUE(service.configurePrinter(kitchen, error)) << error;

    // j-9 is added before j-1 and completed first, so the completed list keeps completion order,
    // while pending jobs come out sorted by job id.
    addPending(service, "j-9", "A1", JobStage::DeliveryStarted);
    addPending(service, "j-1", "A1", JobStage::DeliveryStarted);
    addPending(service, "j-2", "B2", JobStage::Fetch);
    addPending(service, "j-3", "B2", JobStage::Fetch);
    addPending(service, "j-4", "B2", JobStage::Fetch);
    addPending(service, "j-5", "B2", JobStage::Fetch);
    // Completion takes a job out of pending, so neither j-9 nor j-1 appears among pendingJobs
    // below.
    ASSERT_TRUE(access.recordCompletion("j-9"));
    ASSERT_TRUE(access.recordCompletion("j-1"));
    // Each stage change saves at once, here with error texts that need escaping: a newline and a
    // control byte.
    ASSERT_TRUE(access.setJobStage("j-2", JobStage::Ready, "Could not connect.\n"));
    ASSERT_TRUE(access.setJobStage("j-3", JobStage::DeliveryStarted, ""));
    ASSERT_TRUE(access.setJobStage("j-4", JobStage::Uncertain, "maybe \x01 sent"));

    // Printers appear by id, A1 before B2, though B2 was configured first; the shared printer
    // never set a port yet saves 9100, and every field is written even when empty.
    const std::string expected =
        "{\"deviceToken\":\"tok-1\",\"deviceAuth\":\"a\\\"uth\\\\1\","
        "\"printers\":["
        "{\"id\":\"A1\",\"name\":\"K\xc3\xbc" "che\",\"apiKey\":\"acct|A1\",\"transport\":\"shared\",\"host\":\"\","
        "\"port\":9100,\"sharedName\":\"K\xc3\xbc" "che EPSON\",\"copies\":1},"
        "{\"id\":\"B2\",\"name\":\"Bar \\\"Front\\\"\\t1/2\",\"apiKey\":\"acct|B2|extra\",\"transport\":\"network\","
        "\"host\":\"192.0.2.10\",\"port\":9101,\"sharedName\":\"\",\"copies\":2}],"
        "\"completedJobs\":[\"j-9\",\"j-1\"],"
        "\"pendingJobs\":["
        "{\"jobId\":\"j-2\",\"printerId\":\"B2\",\"orderId\":\"order-j-2\",\"stage\":\"ready\","
        "\"error\":\"Could not connect.\\n\"},"
        "{\"jobId\":\"j-3\",\"printerId\":\"B2\",\"orderId\":\"order-j-3\",\"stage\":\"delivery_started\","
        "\"error\":\"\"},"
        "{\"jobId\":\"j-4\",\"printerId\":\"B2\",\"orderId\":\"order-j-4\",\"stage\":\"uncertain\","
        "\"error\":\"maybe \\u0001 sent\"},"
        "{\"jobId\":\"j-5\",\"printerId\":\"B2\",\"orderId\":\"order-j-5\",\"stage\":\"fetch\",\"error\":\"\"}]}";
    // Compares the decrypted text byte for byte, so any change in field order, escaping or spacing
    // fails here.
    EXPECT_EQ(stateJson(), expected);

    // Windows has no permission bits: there the account-bound encryption alone guards the file.
    if (!KESTROVA_EDITION_WINDOWS) {
        const auto perms = fs::status(statePath).permissions();
        // Only the owner may read and write, mode 0600.
        EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    // A successful atomic write leaves no temporary file behind.
    EXPECT_FALSE(fs::exists(statePath.string() + ".tmp"));
}

TEST_F(ServiceStateFileTest, EmptyStateIsWrittenWithEmptyArrays)
{
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    attach(service);
    Access access(service);
    // Saving with nothing configured still writes every top-level field.
    ASSERT_TRUE(access.saveState());
    EXPECT_EQ(stateJson(),
              "{\"deviceToken\":\"\",\"deviceAuth\":\"\",\"printers\":[],\"completedJobs\":[],\"pendingJobs\":[]}");
}

TEST_F(ServiceStateFileTest, SavedStateLoadsBackUnchanged)
{
    PrinterService first(unreachableDeployment(), sleepyIntervals());
    attach(first);
    std::string error;
    PrinterConfig shared;
    shared.name = "Front \"desk\"";
    shared.apiKey = "x|S1";
    shared.transport = PrinterTransport::Shared;
    // A character outside the Basic Multilingual Plane checks the UTF-16 and UTF-8 conversion both
    // ways.
    shared.sharedName = u"Desk \u00e9\U0001F600";
    shared.copies = 4;
    ASSERT_TRUE(first.configurePrinter(shared, error)) << error;
    ASSERT_TRUE(first.configurePrinter(networkPrinter("x|N1|y", "printer.local", 9200, 99), error)) << error;
    addPending(first, "j-1", "S1", JobStage::Ready, "line\nbreak");
    addPending(first, "j-0", "N1", JobStage::Fetch);
    // j-0 is completed, so the round trip also carries a completed id.
    ASSERT_TRUE(Access(first).recordCompletion("j-0"));
    const std::string saved = stateJson();

    PrinterService second(unreachableDeployment(), sleepyIntervals());
    attach(second);
    Access access(second);
    // The second service only loads, so equal bytes show that loading and rebuilding lose nothing,
    // escapes included.
    ASSERT_TRUE(access.loadState(error)) << error;
    EXPECT_EQ(access.buildStateJson(), saved);
}

// A save and the next load agree on what is too large: the protected file's 16 MiB. A state
// whose text fits but whose protected file does not is refused when saved, so that the file
// on disk is always one the next start can load.
struct SizeBoundCase {
    const char* name;
    bool sizeOfText;           // overLimit sizes the JSON text instead of the protected file
    std::ptrdiff_t overLimit;  // its size minus 16 MiB
    bool saved;
};

// Shows only the case name in gtest's parameter output.
void PrintTo(const SizeBoundCase& c, std::ostream* out) { *out << c.name; }

class StateSizeBound : public ServiceCoreTest, public ::testing::WithParamInterface<SizeBoundCase> {};

TEST_P(StateSizeBound, SaveRefusesExactlyWhatLoadingRefuses)
{
    constexpr std::size_t kLimit = 16u * 1024u * 1024u;
    const SizeBoundCase& c = GetParam();
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    attach(service);
    Access access(service);
    // A first save gives a known file, the one a refused save must leave in place.
    ASSERT_TRUE(access.saveState());
    const std::string before = readBytes(statePath);
    // Protection adds the same number of bytes to a text of any length.
    const std::size_t overhead = protect("x").size() - 1;
    // The token is all 't', which needs no escaping, so each padding byte adds one byte of text:
    // file cases end with a protected file of 16 MiB plus overLimit, text cases with JSON of that
    // size. A negative overLimit becomes a huge size_t whose unsigned wrap-around subtracts it, so
    // -1 takes one byte off.
    const std::size_t padding = kLimit - (c.sizeOfText ? 0 : overhead) - access.buildStateJson().size() +
                                static_cast<std::size_t>(c.overLimit);
    {
        std::lock_guard lock(access.mutex());
        access.deviceToken() = std::string(padding, 't');
    }

    // FileAtTheLimit gives a file of exactly 16 MiB and is saved; FileOneByteOver is refused, and
    // so are both text cases, whose protection pushes the file past 16 MiB.
    EXPECT_EQ(access.saveState(), c.saved);

    const std::string onDisk = readBytes(statePath);
    // A refused save leaves the earlier file, so the size is that of the first save.
    EXPECT_EQ(onDisk.size(), c.saved ? kLimit + static_cast<std::size_t>(c.overLimit) : before.size());
    EXPECT_FALSE(fs::exists(statePath.string() + ".tmp"));
    PrinterService next(unreachableDeployment(), sleepyIntervals());
    attach(next);
    std::string error;
    ASSERT_TRUE(Access(next).loadState(error)) << error;
    // The token length shows which file was loaded: the padded one when saved, the empty first
    // save otherwise.
    EXPECT_EQ(Access(next).deviceToken().size(), c.saved ? padding : 0u);
}

INSTANTIATE_TEST_SUITE_P(StateFile, StateSizeBound,
                         ::testing::Values(SizeBoundCase{"FileJustBelow", false, -1, true},
                                           SizeBoundCase{"FileAtTheLimit", false, 0, true},
                                           SizeBoundCase{"FileOneByteOver", false, 1, false},
                                           SizeBoundCase{"TextAtTheLimit", true, 0, false},
                                           SizeBoundCase{"TextOneByteOver", true, 1, false}),
                         [](const ::testing::TestParamInfo<SizeBoundCase>& info) {
                             // Each case's name becomes the test name suffix.
                             return std::string(info.param.name);
                         });

// ---- failed saves and rollbacks -----------------------------------------------------------

class ServiceStateSaveFailureTest : public ServiceStateFileTest {
protected:
    // The hook runs for each atomic write, and returning false fails that write. A count of -1
    // fails every write until the hook is cleared, and a positive count fails that many and then
    // lets writes through; failedSaves counts each failed write.
    void failSaves(int count = -1)
    {
        failuresLeft = count;
        setAtomicWriteFaultHook([this](const std::string&) {
            if (failuresLeft == 0) {
                return true;
            }
            if (failuresLeft > 0) {
                --failuresLeft;
            }
            ++failedSaves;
            return false;
        });
    }

    void expectFileUnchanged(const std::string& before)
    {
        EXPECT_EQ(readBytes(statePath), before);
        EXPECT_FALSE(fs::exists(statePath.string() + ".tmp"));
    }

    int failuresLeft = 0;
    int failedSaves = 0;
};

TEST_F(ServiceStateSaveFailureTest, ConfigurePrinterRollsBack)
{
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    attach(service);
    Access access(service);
    std::string error;
    ASSERT_TRUE(service.configurePrinter(networkPrinter("k|B", "old-host", 9100, 2), error));
    const std::string before = readBytes(statePath);
    const std::uint64_t generation = access.configGeneration();
    access.printersChanged() = false;

    failSaves();
    // Adding a new id fails as a whole: C is not kept in memory once its save fails.
    EXPECT_FALSE(service.configurePrinter(networkPrinter("k|C"), error));
    EXPECT_EQ(error, "Printer settings could not be saved with Windows DPAPI.");
    EXPECT_EQ(access.printers().count("C"), 0u);

    error.clear();
    PrinterConfig replacement;
    replacement.name = "new";
    replacement.apiKey = "other|B";
    replacement.transport = PrinterTransport::Shared;
    replacement.sharedName = u"queue";
    replacement.copies = 5;
    EXPECT_FALSE(service.configurePrinter(replacement, error));
    EXPECT_EQ(error, "Printer settings could not be saved with Windows DPAPI.");
    // Every field of B keeps its earlier value, so the failed replacement restored the old
    // mapping, not a partial one.
    const PrinterMapping& b = access.printers()["B"];
    EXPECT_EQ(b.name, "Printer k|B");
    EXPECT_EQ(b.apiKey, "k|B");
    EXPECT_EQ(b.transport, PrinterTransport::Network);
    EXPECT_EQ(b.host, "old-host");
    EXPECT_EQ(b.sharedName, u"");
    EXPECT_EQ(b.copies, 2);
    EXPECT_EQ(access.printers().size(), 1u);

    // The worker still gets to look at the printer set after a failed save.
    EXPECT_EQ(access.configGeneration(), generation + 2);
    EXPECT_TRUE(access.printersChanged());
    // One write per call: neither failed configure retries its save.
    EXPECT_EQ(failedSaves, 2);
    expectFileUnchanged(before);
}

TEST_F(ServiceStateSaveFailureTest, RemovePrinterRollsBack)
{
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    attach(service);
    Access access(service);
    std::string error;
    ASSERT_TRUE(service.configurePrinter(networkPrinter("k|B", "host-b", 9300, 3), error));
    const std::string before = readBytes(statePath);

    failSaves();
    EXPECT_FALSE(service.removePrinter("B", error));
    EXPECT_EQ(error, "Printer settings could not be saved with Windows DPAPI.");
    ASSERT_EQ(access.printers().count("B"), 1u);
    EXPECT_EQ(access.printers()["B"].host, "host-b");
    EXPECT_EQ(access.printers()["B"].port, 9300);
    EXPECT_EQ(access.printers()["B"].id, "B");
    expectFileUnchanged(before);

    // An unknown id is refused before any write, so failedSaves stays at one.
    EXPECT_FALSE(service.removePrinter("missing", error));
    EXPECT_EQ(error, "No configured printer has that printer id.");
    EXPECT_EQ(failedSaves, 1);
}

TEST_F(ServiceStateSaveFailureTest, SetJobStageRollsBack)
{
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    attach(service);
    Access access(service);
    addPending(service, "j", "P", JobStage::Ready, "old error");
    ASSERT_TRUE(access.saveState());
    const std::string before = readBytes(statePath);

    failSaves();
    EXPECT_FALSE(access.setJobStage("j", JobStage::DeliveryStarted, ""));
    const PendingJob& job = access.pendingJobs()["j"];
    EXPECT_EQ(job.stage, JobStage::Ready);
    EXPECT_EQ(job.error, "old error");
    EXPECT_EQ(job.printerId, "P");
    EXPECT_EQ(job.orderId, "order-j");
    expectFileUnchanged(before);

    // An unknown job is refused without a write attempt.
    EXPECT_FALSE(access.setJobStage("unknown", JobStage::Ready, ""));
    EXPECT_EQ(failedSaves, 1);
}

TEST_F(ServiceStateSaveFailureTest, RecordCompletionLeavesTheJobUncertain)
{
    const char kCompletionNotSaved[] =
        "Print delivery returned success, but the completion record could not be saved. Verify the printer before "
        "retrying.";
    struct Case {
        const char* name;
        int failures;  // the first save fails; the second one too when 2
    };
    for (const Case c : {Case{"both saves fail", 2}, Case{"the second save succeeds", 1}}) {
        SCOPED_TRACE(c.name);
        PrinterService service(unreachableDeployment(), sleepyIntervals());
        attach(service);
        Access access(service);
        {
            std::lock_guard lock(access.mutex());
            // A non-empty ledger lets the checks below show that the failed completion added
            // nothing to it.
            access.completedJobOrder() = {"old"};
            access.completedJobs() = {"old"};
        }
        addPending(service, "j", "P", JobStage::DeliveryStarted, "");
        ASSERT_TRUE(access.saveState());
        const std::string before = readBytes(statePath);

        failSaves(c.failures);
        // When the completion save fails, the job is set to Uncertain with the fixed message and a
        // second save is tried: with two failures the file stays as it was, with one the uncertain
        // entry is written.
        EXPECT_FALSE(access.recordCompletion("j"));
        ASSERT_EQ(access.pendingJobs().count("j"), 1u);
        const PendingJob& job = access.pendingJobs()["j"];
        EXPECT_EQ(job.stage, JobStage::Uncertain);
        EXPECT_EQ(job.error, kCompletionNotSaved);
        EXPECT_EQ(job.printerId, "P");
        EXPECT_EQ(job.orderId, "order-j");
        EXPECT_EQ(access.completedJobs(), (std::set<std::string>{"old"}));
        EXPECT_EQ(access.completedJobOrder(), (std::list<std::string>{"old"}));
        if (c.failures == 2) {
            expectFileUnchanged(before);
        } else {
            EXPECT_NE(stateJson().find(ledgerEntry("j", "P", "order-j", "uncertain", kCompletionNotSaved)),
                      std::string::npos);
        }
        // A job that is not pending also gives false.
        EXPECT_FALSE(access.recordCompletion("unknown"));
        // Clears the hook so the next case's first save is not failed.
        setAtomicWriteFaultHook({});
    }
}

TEST_F(ServiceStateSaveFailureTest, CompletedIdsKeepTheNewestTenThousand)
{
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    attach(service);
    Access access(service);
    {
        std::lock_guard lock(access.mutex());
        // Fills the ledger to the cap; the size and c-9999 checks below make it 10,000, so the
        // next completion has to evict c-0.
        for (std::size_t i = 0; i < kMaxCompletedJobIds; ++i) {
            access.completedJobOrder().push_back("c-" + std::to_string(i));
            access.completedJobs().insert("c-" + std::to_string(i));
        }
    }
    addPending(service, "new-1", "P", JobStage::DeliveryStarted);
    addPending(service, "new-2", "P", JobStage::DeliveryStarted);

    // A failed completion gives the evicted oldest id back.
    failSaves();
    // The failed completion evicts nothing for good: size, first and last ids and set membership
    // are as before.
    EXPECT_FALSE(access.recordCompletion("new-1"));
    EXPECT_EQ(access.completedJobOrder().size(), kMaxCompletedJobIds);
    EXPECT_EQ(access.completedJobOrder().front(), "c-0");
    EXPECT_EQ(access.completedJobOrder().back(), "c-9999");
    EXPECT_EQ(access.completedJobs().count("c-0"), 1u);
    EXPECT_EQ(access.completedJobs().count("new-1"), 0u);
    setAtomicWriteFaultHook({});

    // A successful completion appends new-2 and drops the oldest id, c-0, keeping both containers
    // at the cap.
    ASSERT_TRUE(access.recordCompletion("new-2"));
    EXPECT_EQ(access.completedJobOrder().size(), kMaxCompletedJobIds);
    EXPECT_EQ(access.completedJobs().size(), kMaxCompletedJobIds);
    EXPECT_EQ(access.completedJobOrder().front(), "c-1");
    EXPECT_EQ(access.completedJobOrder().back(), "new-2");
    EXPECT_EQ(access.completedJobs().count("c-0"), 0u);

    const std::string saved = stateJson();
    EXPECT_EQ(saved.find("\"c-0\""), std::string::npos);
    // The file lists completed ids oldest first, now from c-1 through new-2.
    EXPECT_NE(saved.find("\"completedJobs\":[\"c-1\",\"c-2\","), std::string::npos);
    EXPECT_NE(saved.find(",\"c-9999\",\"new-2\"]"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::test
