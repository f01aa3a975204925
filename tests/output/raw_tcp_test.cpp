// Raw TCP transport against the virtual printer on loopback, in both editions: on Linux in
// process, in the Windows edition under Wine against the virtual printer in the native peer
// host. The socket layers differ only behind raw_tcp_seams.h.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "output/raw_tcp_timeouts.h"
#include "output/receipt_transport.h"
#include "raw_tcp_seams.h"
#include "receipt_bytes.h"
#include "virtual_printer.h"

namespace kestrova {
namespace {

using test::receiptOf;
using test::VirtualPrinter;
using test::rawtcp::RawTcp;
namespace seams = test::rawtcp;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1048576;
const auto kDeadline = seams::peerDeadline();

const std::string kEmpty = "The network printer host or print data is empty.";
const std::string kUnresolved = "Could not resolve the network printer host.";
const std::string kNoConnection = "Could not connect to the network printer.";
const std::string kSendFailed = "The network printer connection failed while sending the receipt.";

VirtualPrinter::Options printerThat(VirtualPrinter::Behaviour behaviour, std::size_t resetAfter = 0)
{
    VirtualPrinter::Options options;
    options.behaviour = behaviour;
    options.resetAfterBytes = resetAfter;
    return options;
}

VirtualPrinter::Options refusingPrinter(bool ipv4 = true, bool ipv6 = false)
{
    VirtualPrinter::Options options;
    options.ipv4 = ipv4;
    options.ipv6 = ipv6;
    options.refusing = true;
    return options;
}

TEST_F(RawTcp, FailureMessagesAndOutcomes)
{
    struct Case {
        const char* name;
        const char* host;  // nullptr: the printer's loopback address
        VirtualPrinter::Options printer;
        std::size_t receiptSize;
        bool firstSendFails;
        DeliveryOutcome outcome;
        std::string message;
        std::size_t bytesAtPrinter;  // the receipt's first bytes the printer must have seen
    };
    const Case cases[] = {
        {"empty host", "", {}, 64, false, DeliveryOutcome::NotSent, kEmpty, 0},
        {"empty receipt", nullptr, {}, 0, false, DeliveryOutcome::NotSent, kEmpty, 0},
        {"unknown host", "unknown.kestrova.test", {}, 64, false, DeliveryOutcome::NotSent, kUnresolved, 0},
        {"connection refused", nullptr, refusingPrinter(), 64, false, DeliveryOutcome::NotSent, kNoConnection, 0},
        {"the first send fails", nullptr, seams::firstSendFailurePrinter(), 1024, true, DeliveryOutcome::MaybeSent,
         kSendFailed, 0},
        {"reset after 64 KiB of 32 MiB", nullptr, printerThat(VirtualPrinter::Behaviour::ResetAfter, 65536),
         32 * kMiB, false, DeliveryOutcome::MaybeSent, kSendFailed, 65536},
        {"delivered", nullptr, {}, 1024, false, DeliveryOutcome::Delivered, "", 1024},
    };

    const std::size_t socketsBefore = seams::openSocketBaseline();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seams::reset();
        VirtualPrinter printer(c.printer);
        ASSERT_TRUE(printer.ok()) << printer.error();
        if (c.firstSendFails) seams::failFirstSend(printer);
        const std::string receipt = receiptOf(c.receiptSize);

        const auto [outcome, message] = sendRawTcp(c.host ? c.host : "127.0.0.1", printer.port(), receipt);
        seams::stopFailingSends();

        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(message, c.message);
        if (c.outcome == DeliveryOutcome::NotSent) {
            EXPECT_EQ(printer.connectionCount(), 0u);
        } else {
            ASSERT_TRUE(printer.waitForEnded(1, kDeadline));
            const auto connections = printer.connections();
            ASSERT_EQ(connections.size(), 1u);
            EXPECT_EQ(connections[0].bytes.size(), c.bytesAtPrinter);
            EXPECT_TRUE(connections[0].bytes == receipt.substr(0, c.bytesAtPrinter)) << "the printer saw other bytes";
        }
    }
    EXPECT_EQ(seams::openSocketCount(), socketsBefore) << "a socket was left open";
}

TEST_F(RawTcp, PortIsResolvedAsDecimalTextWithStreamTcpHints)
{
    sendRawTcp("unknown.kestrova.test", 9101, "x");
    const auto calls = seams::resolverCalls();
    const auto hints = seams::streamTcpHints();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].node, "unknown.kestrova.test");
    EXPECT_EQ(calls[0].service, "9101");
    EXPECT_EQ(calls[0].flags, 0);
    EXPECT_EQ(calls[0].family, hints.anyFamily);
    EXPECT_EQ(calls[0].socketType, hints.stream);
    EXPECT_EQ(calls[0].protocol, hints.tcp);
}

TEST_F(RawTcp, LargeReceiptArrivesWholeOnOneConnectionInPiecesOfAtMostOneMiB)
{
    VirtualPrinter printer;
    ASSERT_TRUE(printer.ok()) << printer.error();
    const std::string receipt = receiptOf(3 * kMiB + 5);

    const auto [outcome, message] = sendRawTcp("127.0.0.1", printer.port(), receipt);

    EXPECT_EQ(outcome, DeliveryOutcome::Delivered);
    EXPECT_EQ(message, "");
    ASSERT_TRUE(printer.waitForEnded(1, kDeadline));
    const auto connections = printer.connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_TRUE(connections[0].closedBySender) << "the sending direction was not shut down in order";
    EXPECT_FALSE(connections[0].resetBySender);
    EXPECT_EQ(connections[0].bytes.size(), receipt.size());
    EXPECT_TRUE(connections[0].bytes == receipt) << "the printer saw other bytes";

    const auto sends = seams::sendCalls();
    EXPECT_GE(sends.size(), 4u);
    for (const auto& call : sends) {
        EXPECT_LE(call.length, kMiB);
        EXPECT_EQ(call.flags & seams::sendFlagsMask(), seams::requiredSendFlags()) << seams::sendFlagsReason();
    }
}

// Printers that send status bytes of their own while they receive. Whatever they sent is read
// and thrown away until they close their side, so that closing never turns into a reset that
// drops the unsent tail of the receipt; a reset in that phase, or a tail the printer never took,
// is not reported as delivered.
TEST_F(RawTcp, PrinterThatTalksBackGetsTheWholeReceiptOrAnUncertainOutcome)
{
    const std::string status("\x14\x00\x00\x0f", 4);
    auto talking = [&](VirtualPrinter::Behaviour behaviour) {
        VirtualPrinter::Options options;
        options.behaviour = behaviour;
        options.statusBytes = status;
        return options;
    };
    VirtualPrinter::Options slowLate = talking(VirtualPrinter::Behaviour::ReadSlowly);
    slowLate.receiveBuffer = 8192;
    slowLate.slowChunk = 16384;
    slowLate.slowInterval = 1ms;
    slowLate.firstReadAfter = 50ms;
    VirtualPrinter::Options neverCloses = talking(VirtualPrinter::Behaviour::Record);
    neverCloses.keepsOpen = true;
    VirtualPrinter::Options resetsAtTheEnd = talking(VirtualPrinter::Behaviour::ResetAfter);
    resetsAtTheEnd.resetAfterBytes = 64 * 1024;
    VirtualPrinter::Options stalledSmallWindow;
    stalledSmallWindow.behaviour = VirtualPrinter::Behaviour::Stall;
    stalledSmallWindow.receiveBuffer = 4096;

    struct Case {
        const char* name;
        VirtualPrinter::Options printer;
        std::size_t receiptSize;
        std::chrono::milliseconds receiveTimeout;
        DeliveryOutcome outcome;
        bool wholeReceipt;  // the printer got every byte and saw the connection end in order
        bool shown = true;  // false: this socket layer cannot show the case
    };
    const Case cases[] = {
        {"status first, then slow and late reading through a small buffer", slowLate, 3 * kMiB, 8000ms,
         DeliveryOutcome::Delivered, true},
        // Every byte taken and no reset seen: the printer holds the receipt, whether or not it
        // ever closes, where the socket layer can show that. The wait for its close is bounded
        // by the receive time-out.
        {"reads everything, never closes", neverCloses, 16 * 1024, 1000ms, seams::everythingTakenWithoutCloseOutcome(),
         true},
        {"reads everything, then resets", resetsAtTheEnd, 64 * 1024, 8000ms, DeliveryOutcome::MaybeSent, false,
         seams::resetAfterHalfCloseIsSeen()},
        // The receipt fits into the sender's buffers, but the printer never takes its tail.
        {"never reads through a small buffer, never closes", stalledSmallWindow, 64 * 1024, 300ms,
         DeliveryOutcome::MaybeSent, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.shown) continue;
        VirtualPrinter printer(c.printer);
        ASSERT_TRUE(printer.ok()) << printer.error();
        RawTcpTimeouts timeouts;
        timeouts.send = 1000ms;
        timeouts.receive = c.receiveTimeout;
        setRawTcpTimeouts(timeouts);
        const std::string receipt = receiptOf(c.receiptSize);

        const auto [outcome, message] = sendRawTcp("127.0.0.1", printer.port(), receipt);
        setRawTcpTimeouts(RawTcpTimeouts{});

        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(message, c.outcome == DeliveryOutcome::Delivered ? "" : kSendFailed);
        if (!c.wholeReceipt) continue;
        ASSERT_TRUE(printer.waitForEnded(1, kDeadline));
        const auto connections = printer.connections();
        ASSERT_EQ(connections.size(), 1u);
        EXPECT_EQ(connections[0].bytes.size(), receipt.size());
        EXPECT_TRUE(connections[0].bytes == receipt) << "the printer saw other bytes";
        EXPECT_TRUE(connections[0].closedBySender);
        EXPECT_FALSE(connections[0].resetBySender) << "the sender reset the connection";
    }
}

// Names under the test domain resolve in a fixed order; the second address listens.
TEST_F(RawTcp, NextAddressIsUsedWhenTheFirstRefuses)
{
    struct Case {
        const char* name;
        std::vector<std::string> order;
        bool ipv4Listens;
    };
    const Case cases[] = {
        {"::1 refuses, 127.0.0.1 listens", {"::1", "127.0.0.1"}, true},
        {"127.0.0.1 refuses, ::1 listens", {"127.0.0.1", "::1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualPrinter::Options options;
        options.ipv4 = c.ipv4Listens;
        options.ipv6 = !c.ipv4Listens;
        VirtualPrinter printer(options);
        if (!printer.ok()) GTEST_SKIP() << "no IPv6 loopback here: " << printer.error();
        seams::setHostAddresses("printer.kestrova.test", c.order);

        const auto [outcome, message] = sendRawTcp("printer.kestrova.test", printer.port(), "\x1b@receipt");

        EXPECT_EQ(outcome, DeliveryOutcome::Delivered) << message;
        EXPECT_EQ(message, "");
        ASSERT_TRUE(printer.waitForEnded(1, kDeadline));
        EXPECT_EQ(printer.connectionCount(), 1u);
        EXPECT_EQ(printer.received(0), "\x1b@receipt");
    }
}

TEST_F(RawTcp, AllAddressesRefusingIsNotSentAndLeavesNothingBehind)
{
    VirtualPrinter printer(refusingPrinter(true, true));
    if (!printer.ok()) GTEST_SKIP() << "no IPv6 loopback here: " << printer.error();
    seams::setHostAddresses("printer.kestrova.test", {"::1", "127.0.0.1"});

    const auto [outcome, message] = sendRawTcp("printer.kestrova.test", printer.port(), "receipt");

    EXPECT_EQ(outcome, DeliveryOutcome::NotSent);
    EXPECT_EQ(message, kNoConnection);

    // Nothing of the failed attempt stays behind: once the printer listens, the next copy goes out.
    ASSERT_TRUE(printer.setRefusing(false));
    EXPECT_EQ(sendRawTcp("printer.kestrova.test", printer.port(), "receipt").first, DeliveryOutcome::Delivered);
    ASSERT_TRUE(printer.waitForEnded(1, kDeadline));
    EXPECT_EQ(printer.received(0), "receipt");
}

TEST_F(RawTcp, CopyIsDispatchedOnTheTransport)
{
    VirtualPrinter printer;
    ASSERT_TRUE(printer.ok()) << printer.error();
    PrinterMapping mapping;
    mapping.transport = PrinterTransport::Network;
    mapping.host = "127.0.0.1";
    mapping.port = printer.port();
    mapping.sharedName = u"ignored by the network transport";

    EXPECT_EQ(sendReceiptCopy(mapping, "network copy"), std::make_pair(DeliveryOutcome::Delivered, std::string()));
    ASSERT_TRUE(printer.waitForEnded(1, kDeadline));
    EXPECT_EQ(printer.received(0), "network copy");

    // Every value other than Network goes to the spooler, which checks the name first.
    mapping.sharedName.clear();
    for (const auto transport : {PrinterTransport::Shared, static_cast<PrinterTransport>(7)}) {
        mapping.transport = transport;
        EXPECT_EQ(sendReceiptCopy(mapping, "spooler copy"),
                  std::make_pair(DeliveryOutcome::NotSent, std::string("The Windows shared printer name is empty.")));
    }
    EXPECT_EQ(printer.connectionCount(), 1u);
}

// The printer accepts but never reads: the send time-out ends the transfer as uncertain (with
// the default time-outs that takes up to two of them, about 8 to 16 s).
TEST_F(RawTcp, StalledPrinterEndsWithinTheSocketTimeouts)
{
    VirtualPrinter printer(printerThat(VirtualPrinter::Behaviour::Stall));
    ASSERT_TRUE(printer.ok()) << printer.error();
    if (const auto timeouts = seams::stalledPrinterTimeouts()) setRawTcpTimeouts(*timeouts);
    const std::string receipt = receiptOf(64 * kMiB);

    const auto started = std::chrono::steady_clock::now();
    const auto [outcome, message] = sendRawTcp("127.0.0.1", printer.port(), receipt);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(outcome, DeliveryOutcome::MaybeSent);
    EXPECT_EQ(message, kSendFailed);
    EXPECT_LT(took, 60s) << "a stalled printer held the sender beyond its time-outs";
}

}  // namespace
}  // namespace kestrova
