// The test print cases of the Linux edition only: the system resolver for "localhost", the
// exact failure texts of the C library, and the spooler over a private CUPS scheduler in
// process (the Windows edition runs its spooler cases in a process of their own).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "hung_listener.h"
#include "output/cups_connection.h"
#include "private_cups.h"
#include "settings/test_print.h"
#include "silent_listener.h"
#include "test_print_support.h"
#include "virtual_printer.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using kestrova::test::PrivateCups;
using kestrova::test::VirtualPrinter;
using kestrova::testing::SilentListener;
using namespace kestrova::testing;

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
