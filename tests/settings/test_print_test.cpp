// The test print over TCP in both editions, against the virtual printer on loopback (under
// Wine, the one in the native peer host). Edition-only cases are in test_print_posix_test.cpp
// and test_print_win32_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "settings/test_print.h"
#include "test_print_support.h"
#include "virtual_printer.h"
#include "wine.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using kestrova::test::VirtualPrinter;
using namespace kestrova::testing;

TEST(TestPrintTest, ReceiptIsTheFixedTestText) { EXPECT_EQ(std::string(kTestReceipt), kExpectedReceipt); }

TEST(TestPrintTest, TcpPrinterReceivesTheReceiptExactlyOnce)
{
    VirtualPrinter printer;
    ASSERT_TRUE(printer.ok()) << printer.error();
    TestPrintJob job = tcpJob(u"127.0.0.1", printer.port());
    runTestPrint(job);
    EXPECT_TRUE(job.succeeded);
    EXPECT_EQ(toUtf8(job.message), kSucceeded);
    ASSERT_TRUE(printer.waitForEnded(1, kPeerDeadline));
    const auto connections = printer.connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].bytes, kExpectedReceipt);
    EXPECT_TRUE(connections[0].closedBySender);
}

// Printers that send status bytes of their own: the test print reads them away and waits for
// the printer to close its side, so its close is never a reset that could drop the receipt,
// and a reset at the end is no success. A printer that never closes is a success only where
// the socket layer shows every byte acknowledged; under Wine it cannot, and the deadline's
// 10060 is reported. Under Wine a reset after the half-close reads as an orderly close, so
// that case is not shown there.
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
    const bool wine = test::underWine();

    struct Case {
        const char* name;
        VirtualPrinter::Options printer;
        std::chrono::milliseconds deadline;
        bool succeeded;
        std::string message;
        bool orderlyEnd;  // the printer saw the sender close in order, not a reset
        bool shown;
    };
    const Case cases[] = {
        {"status first, reads late", readsLate, 5000ms, true, kSucceeded, true, true},
        // Every byte taken and no reset seen by the deadline: the printer holds the receipt.
        {"reads everything, never closes", neverCloses, 500ms, !wine, wine ? tcpFailure(10060) : kSucceeded, true,
         true},
        {"reads everything, then resets", resetsAtTheEnd, 5000ms, false, tcpFailure(10054), false, !wine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.shown) continue;
        VirtualPrinter printer(c.printer);
        ASSERT_TRUE(printer.ok()) << printer.error();
        setTestPrintTcpDeadline(c.deadline);
        TestPrintJob job = tcpJob(u"127.0.0.1", printer.port());
        runTestPrint(job);
        setTestPrintTcpDeadline(0ms);

        EXPECT_EQ(job.succeeded, c.succeeded);
        EXPECT_EQ(toUtf8(job.message), c.message);
        ASSERT_TRUE(printer.waitForEnded(1, kPeerDeadline));
        const auto connections = printer.connections();
        ASSERT_EQ(connections.size(), 1u);
        EXPECT_EQ(connections[0].bytes, kExpectedReceipt);
        if (c.orderlyEnd) {
            EXPECT_TRUE(connections[0].closedBySender);
            EXPECT_FALSE(connections[0].resetBySender) << "the test print reset the connection";
        }
    }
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
    ASSERT_TRUE(done.wait_for(lock, 2 * kPeerDeadline, [&] { return reported != nullptr; }));
    EXPECT_TRUE(reported->succeeded);
    EXPECT_NE(reporter, std::this_thread::get_id());
    lock.unlock();
    // The worker is still leaving the report (unlocking this test's mutex) when the wait above
    // ends; the mutex and the condition must outlive that, so the test ends only once the
    // worker says it is done, as the settings window does before it closes.
    const auto deadline = std::chrono::steady_clock::now() + kPeerDeadline;
    while (runningTestPrints() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polling interval
    }
    EXPECT_EQ(runningTestPrints(), 0);
}

}  // namespace
}  // namespace kestrova
