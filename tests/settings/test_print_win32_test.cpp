// The test print cases of the Windows edition only (Winsock and winspool), under Wine against
// the printer peers in the native peer host. Spooler test prints run in a process of their own,
// started with CUPS_SERVER naming a private scheduler (Wine's spooler reads it when a process
// starts). System texts are Wine's, not Windows': messages are checked against our fixed
// phrases, the error numbers and windowsErrorText of those numbers.
#include <gtest/gtest.h>

#include <chrono>

#include "hung_listener.h"
#include "private_cups.h"
#include "settings/test_print.h"
#include "spool_once_run_win32.h"
#include "test_print_support.h"
#include "virtual_printer.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using kestrova::test::HungListener;
using kestrova::test::VirtualPrinter;
using namespace kestrova::testing;

TEST(TestPrintTest, FailuresCarryTheirWinsockNumbers)
{
    VirtualPrinter::Options refusing;
    refusing.refusing = true;
    VirtualPrinter refusingPrinter(refusing);
    ASSERT_TRUE(refusingPrinter.ok()) << refusingPrinter.error();
    // Takes the connection and never reads or closes: the deadline ends the attempt.
    HungListener hung;
    ASSERT_TRUE(hung.ok()) << hung.error();

    struct Case {
        const char* name;
        std::u16string host;
        std::uint16_t port;
        std::string messageStart;  // the fixed phrase
        std::string messageEnd;    // the number and what follows
    };
    const Case cases[] = {
        {"refused", u"127.0.0.1", refusingPrinter.port(), "TCP test print failed: ",
         " (Winsock 10061). Check the printer host, port, and network connection."},
        {"never answers", u"127.0.0.1", hung.port(), "TCP test print failed: ",
         " (Winsock 10060). Check the printer host, port, and network connection."},
        // A label longer than 63 characters: refused without asking any name server.
        {"unresolvable", wide(std::string(64, 'a') + ".invalid"), 9100, "Could not resolve the printer host: ",
         " (Winsock 11001)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setTestPrintTcpDeadline(1000ms);
        TestPrintJob job = tcpJob(c.host, c.port);
        runTestPrint(job);
        setTestPrintTcpDeadline(0ms);
        const std::string message = toUtf8(job.message);
        EXPECT_FALSE(job.succeeded);
        EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << message;
        ASSERT_GE(message.size(), c.messageEnd.size()) << message;
        EXPECT_EQ(message.substr(message.size() - c.messageEnd.size()), c.messageEnd) << message;
    }
    EXPECT_EQ(refusingPrinter.connectionCount(), 0u);
}

struct SpoolerRun {
    bool succeeded = false;
    std::string message;
};

// One spooler test print in a process of its own whose spooler uses the scheduler at server.
SpoolerRun spoolerTestPrint(const std::string& server, const std::string& printer, long callTimeoutMs = 30000)
{
    const test::SpoolOnceLines run =
        test::spoolOnce(server, {"test-print", printer, std::to_string(callTimeoutMs)}, "the test print");
    SpoolerRun result;
    if (run.complete) {
        result.succeeded = run.result == "1";
        result.message = run.message;
    }
    return result;
}

class SpoolerTestPrintUnderWine : public test::RawQueueUnderWine {};

TEST_F(SpoolerTestPrintUnderWine, QueueReceivesTheReceiptOnce)
{
    const SpoolerRun run = spoolerTestPrint(cups.server(), "receipts");
    EXPECT_TRUE(run.succeeded) << run.message;
    EXPECT_EQ(run.message, kSucceeded);
    ASSERT_TRUE(printer.waitForEnded(1, 30s));
    EXPECT_EQ(printer.connectionCount(), 1u);
    EXPECT_EQ(printer.received(0), kExpectedReceipt);
}

TEST_F(SpoolerTestPrintUnderWine, FailuresNameThePrinterAndTheErrorNumber)
{
    HungListener hung;
    ASSERT_TRUE(hung.ok()) << hung.error();
    struct Case {
        const char* name;
        std::string server;
        std::string printer;
        std::string message;
    };
    const Case cases[] = {
        {"unknown printer", cups.server(), "no-such-queue",
         "Could not open Windows printer \"no-such-queue\": " + toUtf8(windowsErrorText(1801))},
        // Wine's spooler asks the scheduler as it loads, within the bounded open call.
        {"hung scheduler", hung.address(), "receipts",
         "Could not open Windows printer \"receipts\": " + toUtf8(windowsErrorText(1460))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        const SpoolerRun run = spoolerTestPrint(c.server, c.printer, 2000);
        EXPECT_FALSE(run.succeeded);
        EXPECT_EQ(run.message, c.message);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 40s);
    }
    EXPECT_EQ(printer.connectionCount(), 0u);
}

}  // namespace
}  // namespace kestrova
