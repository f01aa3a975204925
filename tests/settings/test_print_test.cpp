// The test print against real peers on loopback: the virtual printer for TCP, a private CUPS
// scheduler for the spooler, and listeners that refuse or never answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hung_listener.h"
#include "output/cups_connection.h"
#include "private_cups.h"
#include "settings/test_print.h"
#include "settings_test_support.h"
#include "silent_listener.h"
#include "virtual_printer.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using kestrova::test::PrivateCups;
using kestrova::test::VirtualPrinter;
using kestrova::testing::SilentListener;
using kestrova::testing::toUtf8;

// The receipt as staff see it on paper, spelled out byte by byte.
const std::string kExpectedReceipt = std::string("\x1b\x40", 2) +
                                     "KESTROVA\r\n"
                                     "TEST PRINT\r\n"
                                     "------------------------\r\n"
                                     "This is a test print.\r\n"
                                     "\r\n\r\n\r\n";

TestPrintJob tcpJob(const std::u16string& host, std::uint32_t port)
{
    TestPrintJob job;
    job.printer.destination = host;
    job.printer.port = port;
    job.printer.transport = PrinterTransport::Network;
    return job;
}

TestPrintJob spoolerJob(const std::u16string& queue)
{
    TestPrintJob job;
    job.printer.destination = queue;
    job.printer.port = 9100;
    job.printer.transport = PrinterTransport::Shared;
    return job;
}

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string tcpFailure(const std::string& text, int code)
{
    return "TCP test print failed: " + text + " (Winsock " + std::to_string(code) +
           "). Check the printer host, port, and network connection.";
}

TEST(TestPrintTest, ReceiptIsTheFixedTestText) { EXPECT_EQ(std::string(kTestReceipt), kExpectedReceipt); }

TEST(TestPrintTest, TcpPrinterReceivesTheReceiptExactlyOnce)
{
    VirtualPrinter printer;
    ASSERT_TRUE(printer.ok()) << printer.error();
    TestPrintJob job = tcpJob(u"127.0.0.1", printer.port());
    runTestPrint(job);
    EXPECT_TRUE(job.succeeded);
    EXPECT_EQ(toUtf8(job.message), "The ASCII test receipt was sent to the printer.");
    ASSERT_TRUE(printer.waitForEnded(1, 5s));
    EXPECT_EQ(printer.connectionCount(), 1u);
    EXPECT_EQ(printer.received(0), kExpectedReceipt);
    EXPECT_TRUE(printer.connections()[0].closedBySender);
}

// Printers that send status bytes of their own: the test print reads them away and waits for
// the printer to close its side, so its close is never a reset that could drop the receipt,
// and a reset at the end is no success.
TEST(TestPrintTest, PrinterThatTalksBackIsClosedInOrder)
{
    const std::string status("\x14\x00\x00\x0f", 4);
    VirtualPrinter::Options readsLate;
    readsLate.statusBytes = status;
    readsLate.firstReadAfter = 100ms;
    VirtualPrinter::Options neverCloses;
    neverCloses.statusBytes = status;
    neverCloses.keepsOpen = true;
    VirtualPrinter::Options resetsAtTheEnd;
    resetsAtTheEnd.statusBytes = status;
    resetsAtTheEnd.behaviour = VirtualPrinter::Behaviour::ResetAfter;
    resetsAtTheEnd.resetAfterBytes = kExpectedReceipt.size();

    struct Case {
        const char* name;
        VirtualPrinter::Options printer;
        std::chrono::milliseconds deadline;
        bool succeeded;
        std::string message;
        bool orderlyEnd;  // the printer saw the sender close in order, not a reset
    };
    const Case cases[] = {
        {"status first, reads late", readsLate, 5000ms, true, "The ASCII test receipt was sent to the printer.", true},
        // Every byte taken and no reset seen by the deadline: the printer holds the receipt.
        {"reads everything, never closes", neverCloses, 500ms, true,
         "The ASCII test receipt was sent to the printer.", true},
        {"reads everything, then resets", resetsAtTheEnd, 5000ms, false,
         tcpFailure(toUtf8(windowsErrorText(10054)), 10054), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualPrinter printer(c.printer);
        ASSERT_TRUE(printer.ok()) << printer.error();
        setTestPrintTcpDeadline(c.deadline);
        TestPrintJob job = tcpJob(u"127.0.0.1", printer.port());
        runTestPrint(job);
        setTestPrintTcpDeadline(0ms);

        EXPECT_EQ(job.succeeded, c.succeeded);
        EXPECT_EQ(toUtf8(job.message), c.message);
        ASSERT_TRUE(printer.waitForEnded(1, 5s));
        EXPECT_EQ(printer.connectionCount(), 1u);
        EXPECT_EQ(printer.received(0), kExpectedReceipt);
        if (c.orderlyEnd) {
            EXPECT_TRUE(printer.connections()[0].closedBySender);
            EXPECT_FALSE(printer.connections()[0].resetBySender) << "the test print reset the connection";
        }
    }
}

TEST(TestPrintTest, HostNameIsResolved)
{
    VirtualPrinter printer;
    ASSERT_TRUE(printer.ok()) << printer.error();
    TestPrintJob job = tcpJob(u"localhost", printer.port());
    runTestPrint(job);
    EXPECT_TRUE(job.succeeded) << toUtf8(job.message);
    ASSERT_TRUE(printer.waitForBytes(kExpectedReceipt.size(), 5s));
    EXPECT_EQ(printer.allBytes(), kExpectedReceipt);
}

TEST(TestPrintTest, RefusedConnectionReportsWinsock10061)
{
    VirtualPrinter::Options options;
    options.refusing = true;
    VirtualPrinter printer(options);
    ASSERT_TRUE(printer.ok()) << printer.error();
    TestPrintJob job = tcpJob(u"127.0.0.1", printer.port());
    runTestPrint(job);
    EXPECT_FALSE(job.succeeded);
    EXPECT_EQ(toUtf8(job.message), tcpFailure("Connection refused", 10061));
}

TEST(TestPrintTest, UnresolvableHostReportsTheResolverError)
{
    // A label longer than 63 characters: the resolver refuses the name without asking any
    // name server, so nothing leaves this machine.
    TestPrintJob job = tcpJob(wide(std::string(64, 'a') + ".invalid"), 9100);
    runTestPrint(job);
    EXPECT_FALSE(job.succeeded);
    EXPECT_EQ(toUtf8(job.message), "Could not resolve the printer host: Name or service not known (Winsock 11001).");
}

TEST(TestPrintTest, HostThatNeverAnswersTimesOutAfterFiveSeconds)
{
    SilentListener silent;
    ASSERT_TRUE(silent.ready());
    TestPrintJob job = tcpJob(u"127.0.0.1", silent.port());
    auto started = std::chrono::steady_clock::now();
    runTestPrint(job);
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(job.succeeded);
    EXPECT_EQ(toUtf8(job.message), tcpFailure("Connection timed out", 10060));
    EXPECT_GE(elapsed, 4900ms);
    EXPECT_LT(elapsed, 20s);  // did not hang
}

TEST(TestPrintTest, WorkerReportsTheFinishedJobFromItsOwnThread)
{
    VirtualPrinter printer;
    ASSERT_TRUE(printer.ok()) << printer.error();
    std::mutex mutex;
    std::condition_variable done;
    std::unique_ptr<TestPrintJob> reported;
    std::thread::id reporter;

    auto job = std::make_unique<TestPrintJob>(tcpJob(u"127.0.0.1", printer.port()));
    int error = -1;
    ASSERT_TRUE(startTestPrintWorker(
        job,
        [&](std::unique_ptr<TestPrintJob> finished) {
            std::lock_guard<std::mutex> lock(mutex);
            reported = std::move(finished);
            reporter = std::this_thread::get_id();
            done.notify_all();
        },
        error));
    EXPECT_EQ(job, nullptr);  // the worker owns it now
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, 10s, [&] { return reported != nullptr; }));
    EXPECT_TRUE(reported->succeeded);
    EXPECT_NE(reporter, std::this_thread::get_id());
}

class SpoolerTestPrintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(printer.ok()) << printer.error();
        std::string error;
        ASSERT_TRUE(cups.start(error)) << error;
        ASSERT_TRUE(cups.addRawQueue("receipts", printer.port(), error)) << error;
        cups.useForThisProcess();
    }

    VirtualPrinter printer;
    PrivateCups cups;
};

TEST_F(SpoolerTestPrintTest, QueueReceivesOneRawDocumentWithTheReceipt)
{
    TestPrintJob job = spoolerJob(u"receipts");
    runTestPrint(job);
    EXPECT_TRUE(job.succeeded) << toUtf8(job.message);
    EXPECT_EQ(toUtf8(job.message), "The ASCII test receipt was sent to the printer.");
    ASSERT_TRUE(printer.waitForBytes(kExpectedReceipt.size(), 20s)) << cups.errorLog();
    EXPECT_EQ(printer.allBytes(), kExpectedReceipt);
    std::vector<PrivateCups::Job> jobs = cups.jobs("receipts", false);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].title, "Kestrova Test Print");
}

TEST_F(SpoolerTestPrintTest, UnknownQueueCannotBeOpened)
{
    TestPrintJob job = spoolerJob(u"no-such-queue");
    runTestPrint(job);
    EXPECT_FALSE(job.succeeded);
    EXPECT_EQ(toUtf8(job.message).rfind("Could not open Windows printer \"no-such-queue\": ", 0), 0u)
        << toUtf8(job.message);
    EXPECT_TRUE(cups.jobs("", false).empty());
}

TEST_F(SpoolerTestPrintTest, QueueRejectingJobsCannotStartOne)
{
    std::string error;
    ASSERT_TRUE(cups.setAccepting("receipts", false, error)) << error;
    TestPrintJob job = spoolerJob(u"receipts");
    runTestPrint(job);
    EXPECT_FALSE(job.succeeded);
    EXPECT_EQ(toUtf8(job.message).rfind("Could not start a RAW test-print job: ", 0), 0u) << toUtf8(job.message);
    EXPECT_EQ(printer.connectionCount(), 0u);
}

// A scheduler that takes the connection and never answers ends the test print after the
// request time-out, with the message of the step that waited.
TEST_F(SpoolerTestPrintTest, HungSchedulerEndsTheTestPrint)
{
    const kestrova::test::HungListener hung;
    ASSERT_TRUE(hung.ok()) << hung.error();
    ::setenv("CUPS_SERVER", hung.address().c_str(), 1);
    cupsSetServer(hung.address().c_str());
    setSchedulerRequestTimeout(500ms);

    TestPrintJob job = spoolerJob(u"receipts");
    const auto started = std::chrono::steady_clock::now();
    runTestPrint(job);
    const auto took = std::chrono::steady_clock::now() - started;
    setSchedulerRequestTimeout(0ms);
    cups.useForThisProcess();

    EXPECT_FALSE(job.succeeded);
    EXPECT_EQ(toUtf8(job.message), toUtf8(u"Could not open Windows printer \"receipts\": " + windowsErrorText(ETIMEDOUT)));
    EXPECT_LT(took, 20s) << "the hung scheduler held the test print beyond its request time-out";
    EXPECT_EQ(printer.connectionCount(), 0u);
}

}  // namespace
}  // namespace kestrova
