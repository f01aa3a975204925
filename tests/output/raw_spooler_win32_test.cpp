// The spooler transport of the Windows edition (winspool), under Wine: Wine's spooler prints
// through CUPS, here a private scheduler in the native peer host whose RAW queue prints to a
// virtual printer. Each transfer runs in a child process started with CUPS_SERVER naming that
// scheduler (Wine reads it when a process starts). This program itself never loads the
// spooler: under Wine the first process that loads it fixes the printer list for every
// process started while it runs.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "hung_listener.h"
#include "output/receipt_transport.h"
#include "private_cups.h"
#include "receipt_bytes.h"
#include "spool_once_run_win32.h"
#include "virtual_printer.h"

namespace kestrova {
namespace {

using test::HungListener;
using test::receiptOf;
using test::VirtualPrinter;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1048576;

struct Transfer {
    DeliveryOutcome outcome = DeliveryOutcome::NotSent;
    std::string message;
    std::chrono::steady_clock::duration took{};
};

// One sendRawSpooler in a child process whose spooler uses the scheduler at cupsServer; the
// spooler call time-out in milliseconds.
Transfer spoolInChild(const std::string& cupsServer, const std::string& printer, std::size_t receiptSize,
                      long callTimeoutMs = 30000)
{
    const test::SpoolOnceLines run = test::spoolOnce(
        cupsServer, {"receipt", printer, std::to_string(receiptSize), std::to_string(callTimeoutMs)}, "the transfer");
    Transfer transfer;
    transfer.took = run.took;
    if (run.complete) {
        transfer.outcome = static_cast<DeliveryOutcome>(std::stoi(run.result));
        transfer.message = run.message;
    }
    return transfer;
}

// A scheduler with one RAW queue printing to a virtual printer, named for the children.
class SpoolerUnderWine : public test::RawQueueUnderWine {};

TEST_F(SpoolerUnderWine, ReceiptsArriveByteExactInOneDocumentEach)
{
    struct Case {
        const char* name;
        std::size_t size;
    };
    const Case cases[] = {
        {"a short receipt", 1024},
        {"a receipt of several 1 MiB pieces", 3 * kMiB + 5},
    };
    std::size_t connections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Transfer transfer = spoolInChild(cups.server(), "receipts", c.size);
        EXPECT_EQ(transfer.outcome, DeliveryOutcome::Delivered);
        EXPECT_EQ(transfer.message, "");

        ++connections;
        ASSERT_TRUE(printer.waitForEnded(connections, 60s)) << "the scheduler never printed the document";
        EXPECT_EQ(printer.connectionCount(), connections) << "one document, one print";
        const std::string seen = printer.received(connections - 1);
        EXPECT_EQ(seen.size(), c.size);
        EXPECT_TRUE(seen == receiptOf(c.size)) << "the printer saw other bytes";
    }
}

TEST_F(SpoolerUnderWine, FailuresBeforeTheDocumentAreNotSentWithTheirErrorNumber)
{
    struct Case {
        const char* name;
        std::string printer;
        std::string message;
    };
    const Case cases[] = {
        {"unknown printer", "no-such-queue", "Windows could not open the shared printer (error 1801)."},
        {"empty name", "", "The Windows shared printer name is empty."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Transfer transfer = spoolInChild(cups.server(), c.printer, 64);
        EXPECT_EQ(transfer.outcome, DeliveryOutcome::NotSent);
        EXPECT_EQ(transfer.message, c.message);
    }
    EXPECT_EQ(printer.connectionCount(), 0u);
}

// Wine's spooler keeps the document and hands it to the scheduler when it ends: a queue that
// refuses jobs fails the document's end, once the receipt may have gone, so MaybeSent.
TEST_F(SpoolerUnderWine, QueueRefusingTheDocumentAtItsEndIsMaybeSent)
{
    std::string error;
    ASSERT_TRUE(cups.setAccepting("receipts", false, error)) << error;

    const Transfer transfer = spoolInChild(cups.server(), "receipts", 1024);

    EXPECT_EQ(transfer.outcome, DeliveryOutcome::MaybeSent);
    EXPECT_EQ(transfer.message.rfind("Windows could not finish the print job (error ", 0), 0u) << transfer.message;
    EXPECT_EQ(printer.connectionCount(), 0u);
}

// A spooler whose scheduler has hung: every call is bounded, so the transfer ends within a
// few call time-outs, and as NotSent with the time-out's number when nothing was handed over.
// Wine's spooler asks the scheduler for its printers as it loads, on the first (open) call.
TEST(SpoolerUnderWineHung, HungSchedulerEndsTheTransferWithinTheCallTimeouts)
{
    HungListener hung;
    ASSERT_TRUE(hung.ok()) << hung.error();
    const Transfer transfer = spoolInChild(hung.address(), "receipts", 1024, 2000);

    EXPECT_EQ(transfer.outcome, DeliveryOutcome::NotSent);
    EXPECT_EQ(transfer.message, "Windows could not open the shared printer (error 1460).");
    EXPECT_LT(transfer.took, 50s);
}

}  // namespace
}  // namespace kestrova
