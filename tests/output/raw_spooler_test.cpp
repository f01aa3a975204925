// Spooler transport against a private CUPS scheduler whose RAW queue prints to the virtual
// printer.

#include <gtest/gtest.h>

#include "receipt_bytes.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>

#include "hung_listener.h"
#include "open_descriptors.h"
#include "output/cups_connection.h"
#include "output/receipt_transport.h"
#include "private_cups.h"
#include "spooler_seams.h"
#include "virtual_printer.h"

namespace kestrova {
namespace {

using test::PrivateCups;
using test::VirtualPrinter;
using namespace std::chrono_literals;
using test::receiptOf;

// One MiB, the most the transport may hand to one write, as the large-receipt case checks.
constexpr std::size_t kMiB = 1048576;
constexpr auto kDeadline = 20s;
constexpr int kJobCanceled = 7;
constexpr int kJobCompleted = 9;

// One scheduler with the queue "receipts" in front of one virtual printer.
struct Spooler {
    // A failed start is recorded in failure rather than asserted, so tests can build extra
    // schedulers and check the field themselves.
    explicit Spooler(std::string directives = "")
    {
        cups.setExtraDirectives(std::move(directives));
        std::string error;
        // The printer must be listening first, because the RAW queue is created pointing at its
        // port.
        if (!printer.ok()) {
            failure = printer.error();
        } else if (!cups.start(error) || !cups.addRawQueue("receipts", printer.port(), error)) {
            failure = error;
        }
    }
    // Declared before cups, so the scheduler is destroyed first and never outlives the printer its
    // queue points at.
    VirtualPrinter printer;
    PrivateCups cups;
    std::string failure;
};

class RawSpooler : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Seams are reset before each test too, so one left set by a failing test cannot change
        // the next.
        test::seams::resetSpoolerSeams();
        spooler = std::make_unique<Spooler>();
        ASSERT_EQ(spooler->failure, "");
        // Only after the scheduler is confirmed running is libcups in this process pointed at it.
        spooler->cups.useForThisProcess();
    }
    void TearDown() override
    {
        test::seams::resetSpoolerSeams();
        // The hung-scheduler test shortens the request time-out; zero puts it back for the
        // following tests.
        setSchedulerRequestTimeout(std::chrono::milliseconds(0));
    }

    // Waits until the queue has finished every job and the printer's connections have ended.
    void waitUntilPrinted(std::size_t connections)
    {
        // Connections must end before the queue counts as idle, so the received bytes are complete
        // when compared.
        ASSERT_TRUE(spooler->printer.waitForEnded(connections, kDeadline)) << spooler->cups.errorLog();
        ASSERT_TRUE(spooler->cups.waitForIdle("receipts", kDeadline)) << spooler->cups.errorLog();
    }

    std::unique_ptr<Spooler> spooler;
};

TEST_F(RawSpooler, ReceiptWithNulAndEscapeBytesArrivesByteExact)
{
    // ESC, '@' and NUL at both ends check that the spooler passes bytes through without filtering
    // or stopping at NUL.
    std::string receipt = receiptOf(1024);
    receipt[0] = '\x1b';
    receipt[1] = '@';
    receipt[2] = '\0';
    receipt[1023] = '\0';

    const auto [outcome, message] = sendRawSpooler(u"receipts", receipt);

    EXPECT_EQ(outcome, DeliveryOutcome::Delivered);
    EXPECT_EQ(message, "");
    waitUntilPrinted(1);
    EXPECT_EQ(spooler->printer.connectionCount(), 1u);
    EXPECT_TRUE(spooler->printer.received(0) == receipt) << "the printer saw other bytes";
    // With false the list also holds ended jobs, as the canceled job in the failed-start case
    // shows.
    const auto jobs = spooler->cups.jobs("receipts", false);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].title, "Kestrova receipt");
    EXPECT_EQ(jobs[0].state, kJobCompleted);
}

TEST_F(RawSpooler, ReceiptOverOneMiBIsOneDocumentWrittenInPieces)
{
    // 3 MiB + 17 bytes must go as four writes of at most 1 MiB each, for example 1 MiB, 1 MiB, 1
    // MiB and 17 bytes, yet still as one job and one printer connection.
    const std::string receipt = receiptOf(3 * kMiB + 17);

    const auto [outcome, message] = sendRawSpooler(u"receipts", receipt);

    EXPECT_EQ(outcome, DeliveryOutcome::Delivered);
    EXPECT_EQ(message, "");
    waitUntilPrinted(1);
    EXPECT_EQ(spooler->printer.connectionCount(), 1u);
    EXPECT_TRUE(spooler->printer.received(0) == receipt) << "the printer saw other bytes";
    EXPECT_EQ(spooler->cups.jobs("receipts", false).size(), 1u);
    const auto writes = test::seams::writeLengths();
    EXPECT_EQ(writes.size(), 4u);
    for (std::size_t length : writes) EXPECT_LE(length, kMiB);
}

TEST_F(RawSpooler, EmptyReceiptIsDeliveredWithoutAJob)
{
    // An empty receipt counts as Delivered while creating no job and opening no printer
    // connection.
    EXPECT_EQ(sendRawSpooler(u"receipts", ""), std::make_pair(DeliveryOutcome::Delivered, std::string()));
    EXPECT_TRUE(spooler->cups.jobs("receipts", false).empty()) << "an empty job was left in the queue";
    EXPECT_EQ(spooler->printer.connectionCount(), 0u);

    // A queue that does not exist still fails, receipt or not.
    EXPECT_EQ(sendRawSpooler(u"no-such-queue", "").first, DeliveryOutcome::NotSent);
}

TEST_F(RawSpooler, FailedDocumentStartLeavesNoEmptyJob)
{
    // A printer that refuses connections supplies the port handed to the seam that makes the next
    // document start fail.
    VirtualPrinter::Options refusing;
    refusing.refusing = true;
    const VirtualPrinter nowhere(refusing);
    ASSERT_TRUE(nowhere.ok()) << nowhere.error();
    test::seams::failNextDocumentStart(nowhere.port());

    const auto [outcome, message] = sendRawSpooler(u"receipts", receiptOf(512));

    EXPECT_EQ(outcome, DeliveryOutcome::NotSent);
    EXPECT_TRUE(std::regex_match(message, std::regex(R"(Windows could not start the RAW print job \(error \d+\)\.)")))
        << message;
    // The job must be canceled, not left waiting: true lists only jobs still pending, false shows
    // the canceled one.
    EXPECT_TRUE(spooler->cups.jobs("receipts", true).empty()) << "an empty job is waiting in the queue";
    const auto jobs = spooler->cups.jobs("receipts", false);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, kJobCanceled);
    EXPECT_EQ(spooler->printer.connectionCount(), 0u);
}

TEST_F(RawSpooler, FailureMessagesAndOutcomes)
{
    // A scheduler that takes requests of at most 4 KiB: a small document is refused when it is
    // finished, a large one already while it is written.
    Spooler strict("MaxRequestSize 4k");
    ASSERT_EQ(strict.failure, "");
    // Started and then stopped, so its address has no scheduler behind it, which the case expects
    // as error 1282.
    PrivateCups stopped;
    std::string error;
    ASSERT_TRUE(stopped.start(error)) << error;
    stopped.stop();
    // A second queue to the same printer that stops accepting jobs, so opening works but starting
    // a job fails with 1286.
    ASSERT_TRUE(spooler->cups.addRawQueue("closed", spooler->printer.port(), error)) << error;
    ASSERT_TRUE(spooler->cups.setAccepting("closed", false, error)) << error;

    struct Case {
        const char* name;
        const PrivateCups* scheduler;
        std::u16string queue;
        std::size_t receiptSize;
        DeliveryOutcome outcome;
        const char* message;  // a pattern
    };
    // A lone high surrogate, which cannot be turned into UTF-8, is expected to fail like an
    // unknown queue.
    const std::u16string invalidUtf16(1, u'\xD800');
    const Case cases[] = {
        {"empty name", &spooler->cups, u"", 64, DeliveryOutcome::NotSent,
         R"(The Windows shared printer name is empty\.)"},
        {"unknown queue", &spooler->cups, u"no-such-queue", 64, DeliveryOutcome::NotSent,
         R"(Windows could not open the shared printer \(error 1030\)\.)"},
        {"name that is not UTF-16", &spooler->cups, invalidUtf16, 64, DeliveryOutcome::NotSent,
         R"(Windows could not open the shared printer \(error 1030\)\.)"},
        {"scheduler not running", &stopped, u"receipts", 64, DeliveryOutcome::NotSent,
         R"(Windows could not open the shared printer \(error 1282\)\.)"},
        {"queue rejecting jobs", &spooler->cups, u"closed", 64, DeliveryOutcome::NotSent,
         R"(Windows could not start the RAW print job \(error 1286\)\.)"},
        {"document refused while written", &strict.cups, u"receipts", 24 * kMiB, DeliveryOutcome::MaybeSent,
         R"(Windows could not write the complete RAW print job \(error \d+\)\.)"},
        {"document refused when finished", &strict.cups, u"receipts", 8192, DeliveryOutcome::MaybeSent,
         R"(Windows could not finish the print job \(error 1033\)\.)"},
    };

    // The first call sets up what libcups keeps for the whole process.
    ASSERT_EQ(sendRawSpooler(u"receipts", "warm-up").first, DeliveryOutcome::Delivered);
    // Counted after the warm-up, so descriptors libcups keeps for the process are not taken for
    // leaks.
    const std::size_t descriptorsBefore = test::openDescriptorCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case points libcups at its own scheduler, so cases may be reordered without
        // depending on the one before.
        c.scheduler->useForThisProcess();
        const auto [outcome, message] = sendRawSpooler(c.queue, receiptOf(c.receiptSize));
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_TRUE(std::regex_match(message, std::regex(c.message))) << message;
    }
    EXPECT_EQ(test::openDescriptorCount(), descriptorsBefore) << "a connection to the scheduler was left open";
    // The strict scheduler refuses both large and small documents, so its printer must never see a
    // connection.
    EXPECT_EQ(strict.printer.connectionCount(), 0u) << "a refused document reached the printer";
}

// A scheduler that stops answering holds the worker no longer than one request time-out per
// request. Before the document started nothing can have reached the printer (NotSent); once
// it started the document may be complete in the queue (MaybeSent). A request that gave up
// reports the scheduler as unavailable (1282).
TEST_F(RawSpooler, HungSchedulerIsGivenUpAfterTheRequestTimeOut)
{
    // Stands in for a scheduler that accepts connections but never answers, for the first case.
    const test::HungListener hung;
    ASSERT_TRUE(hung.ok()) << hung.error();
    enum class Hang { FromTheStart, BeforeTheJob, AfterTheDocumentStarted };
    struct Case {
        const char* name;
        Hang hang;
        DeliveryOutcome outcome;
        const char* message;  // a pattern
    };
    const Case cases[] = {
        {"never answers", Hang::FromTheStart, DeliveryOutcome::NotSent,
         R"(Windows could not open the shared printer \(error 1282\)\.)"},
        {"hangs before the job is created", Hang::BeforeTheJob, DeliveryOutcome::NotSent,
         R"(Windows could not start the RAW print job \(error 1282\)\.)"},
        {"hangs once the document started", Hang::AfterTheDocumentStarted, DeliveryOutcome::MaybeSent,
         R"(Windows could not (write the complete RAW print job|finish the print job) \(error 1282\)\.)"},
    };
    PrivateCups& cups = spooler->cups;
    // Freezing the real scheduler from inside a seam makes it stop answering at an exact step of
    // the send.
    auto freeze = [&cups] { ASSERT_TRUE(cups.setFrozen(true)); };
    // With 500 ms per request, even several requests given up in turn stay far below the 20 s
    // bound checked below.
    setSchedulerRequestTimeout(500ms);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.hang == Hang::FromTheStart) {
            ::setenv("CUPS_SERVER", hung.address().c_str(), 1);
            cupsSetServer(hung.address().c_str());
        }
        if (c.hang == Hang::BeforeTheJob) test::seams::setBeforeCreateJob(freeze);
        if (c.hang == Hang::AfterTheDocumentStarted) test::seams::setAfterDocumentStarted(freeze);

        const auto started = std::chrono::steady_clock::now();
        const auto [outcome, message] = sendRawSpooler(u"receipts", receiptOf(1024));
        const auto took = std::chrono::steady_clock::now() - started;
        // Everything is restored before the checks, so a failed assertion cannot leave the next
        // case with a frozen scheduler or a seam still set.
        test::seams::resetSpoolerSeams();
        ASSERT_TRUE(cups.setFrozen(false));
        cups.useForThisProcess();

        EXPECT_EQ(outcome, c.outcome);
        EXPECT_TRUE(std::regex_match(message, std::regex(c.message))) << message;
        // Far above the 500 ms time-out, so only a sender that waits without a time-out fails
        // here.
        EXPECT_LT(took, 20s) << "the hung scheduler held the sender beyond its request time-outs";
    }
}

}  // namespace
}  // namespace kestrova
