// Raw TCP transport of the Windows edition (Winsock), under Wine against the virtual printer
// in the native peer host. Names under ".kestrova.test" resolve through the transport's
// resolver seam only, so no test sends a DNS query.

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "output/raw_tcp_seams_win32.h"
#include "output/raw_tcp_timeouts.h"
#include "output/receipt_transport.h"
#include "receipt_bytes.h"
#include "virtual_printer.h"

namespace kestrova {
namespace {

using test::receiptOf;
using test::VirtualPrinter;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1048576;
constexpr auto kDeadline = 20s;

const std::string kEmpty = "The network printer host or print data is empty.";
const std::string kUnresolved = "Could not resolve the network printer host.";
const std::string kNoConnection = "Could not connect to the network printer.";
const std::string kSendFailed = "The network printer connection failed while sending the receipt.";

struct ResolverCall {
    std::string node;
    std::string service;
    addrinfo hints{};
};

// Names under the test domain: registered ones resolve to their numeric addresses in order,
// any other fails as unknown. Other names go to the system resolver. Every call is recorded.
class TestResolver {
public:
    TestResolver()
    {
        setRawTcpResolver([this](const std::string& node, const std::string& service, const addrinfo& hints,
                                 std::vector<ResolvedAddress>& addresses) {
            return resolve(node, service, hints, addresses);
        });
    }
    ~TestResolver() { setRawTcpResolver(nullptr); }

    void add(const std::string& name, std::vector<std::string> numeric)
    {
        std::lock_guard<std::mutex> guard(lock);
        hosts[name] = std::move(numeric);
    }
    std::vector<ResolverCall> calls()
    {
        std::lock_guard<std::mutex> guard(lock);
        return recorded;
    }

private:
    int resolve(const std::string& node, const std::string& service, const addrinfo& hints,
                std::vector<ResolvedAddress>& addresses)
    {
        std::vector<std::string> numeric;
        {
            std::lock_guard<std::mutex> guard(lock);
            recorded.push_back({node, service, hints});
            const std::string domain = ".kestrova.test";
            if (node.size() < domain.size() || node.compare(node.size() - domain.size(), domain.size(), domain) != 0) {
                return resolveWithSystem(node, service, hints, addresses);
            }
            const auto found = hosts.find(node);
            if (found == hosts.end()) return WSAHOST_NOT_FOUND;
            numeric = found->second;
        }
        addrinfo numericHints = hints;
        numericHints.ai_flags |= AI_NUMERICHOST;
        for (const std::string& address : numeric) {
            const int result = resolveWithSystem(address, service, numericHints, addresses);
            if (result != 0) return result;
        }
        return 0;
    }

    std::mutex lock;
    std::map<std::string, std::vector<std::string>> hosts;
    std::vector<ResolverCall> recorded;
};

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

// Wine's server reads a socket's pending error itself when the peer resets a connection this
// side has half-closed, so under Wine that reset reads as an orderly close; Windows reports it
// in FD_CLOSE. Cases that depend on it are shown on Windows only.
bool underWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

DWORD handleCount()
{
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return count;
}

struct SendCall {
    int length = 0;
    int flags = 0;
};

// Records every send. It can also make the first send of a transfer fail, by closing the
// socket's sending direction just before it: a failure on the very first send must still be
// MaybeSent. (A printer that resets as it accepts cannot show that under Wine: there the
// reset often reaches the connect, which then fails and rightly reports NotSent.)
class SendWatch {
public:
    SendWatch()
    {
        setRawTcpBeforeSend([this](std::size_t earlier, SOCKET socket, int length, int flags) {
            bool fail = false;
            {
                std::lock_guard<std::mutex> guard(lock);
                recorded.push_back({length, flags});
                fail = failFirst;
            }
            if (earlier == 0 && fail) {
                EXPECT_EQ(::shutdown(socket, SD_SEND), 0);
            }
        });
    }
    ~SendWatch() { setRawTcpBeforeSend(nullptr); }

    void failFirstSend(bool fail)
    {
        std::lock_guard<std::mutex> guard(lock);
        failFirst = fail;
    }
    std::vector<SendCall> calls()
    {
        std::lock_guard<std::mutex> guard(lock);
        return recorded;
    }

private:
    std::mutex lock;
    std::vector<SendCall> recorded;
    bool failFirst = false;
};

class RawTcpWinsock : public ::testing::Test {
protected:
    void TearDown() override { setRawTcpTimeouts(RawTcpTimeouts{}); }
    TestResolver resolver;
    SendWatch sends;
};

TEST_F(RawTcpWinsock, FailureMessagesAndOutcomes)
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
        {"the first send fails", nullptr, {}, 1024, true, DeliveryOutcome::MaybeSent, kSendFailed, 0},
        {"reset after 64 KiB of 32 MiB", nullptr, printerThat(VirtualPrinter::Behaviour::ResetAfter, 65536), 32 * kMiB,
         false, DeliveryOutcome::MaybeSent, kSendFailed, 65536},
        {"delivered", nullptr, {}, 1024, false, DeliveryOutcome::Delivered, "", 1024},
    };

    // The first transfer past the input checks starts Winsock for good; count handles from then on.
    sendRawTcp("unknown.kestrova.test", 9100, "x");
    const DWORD handlesBefore = handleCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualPrinter printer(c.printer);
        ASSERT_TRUE(printer.ok()) << printer.error();
        const std::string receipt = receiptOf(c.receiptSize);
        sends.failFirstSend(c.firstSendFails);

        const auto [outcome, message] = sendRawTcp(c.host ? c.host : "127.0.0.1", printer.port(), receipt);
        sends.failFirstSend(false);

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
    EXPECT_EQ(handleCount(), handlesBefore) << "a socket was left open";
}

TEST_F(RawTcpWinsock, PortIsResolvedAsDecimalTextWithStreamTcpHints)
{
    sendRawTcp("unknown.kestrova.test", 9101, "x");
    const auto calls = resolver.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].node, "unknown.kestrova.test");
    EXPECT_EQ(calls[0].service, "9101");
    EXPECT_EQ(calls[0].hints.ai_flags, 0);
    EXPECT_EQ(calls[0].hints.ai_family, AF_UNSPEC);
    EXPECT_EQ(calls[0].hints.ai_socktype, SOCK_STREAM);
    EXPECT_EQ(calls[0].hints.ai_protocol, IPPROTO_TCP);
}

TEST_F(RawTcpWinsock, LargeReceiptArrivesWholeOnOneConnectionInPiecesOfAtMostOneMiB)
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

    const auto calls = sends.calls();
    EXPECT_GE(calls.size(), 4u);
    for (const SendCall& call : calls) {
        EXPECT_LE(call.length, static_cast<int>(kMiB));
        EXPECT_EQ(call.flags, 0);
    }
}

// Printers that send status bytes of their own while they receive: what they sent is read and
// thrown away until they close, so closing never turns into a reset that drops the tail of the
// receipt; a reset in that phase, or a tail never taken, is not reported as delivered. A
// printer that takes everything and never closes is delivered only where Winsock can show
// that every byte was acknowledged (SIO_TCP_INFO); elsewhere (Wine, older Windows) its copy
// is uncertain.
TEST_F(RawTcpWinsock, PrinterThatTalksBackGetsTheWholeReceiptOrAnUncertainOutcome)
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

    // Whether this system reports acknowledgements at all: ask a connected socket.
    const bool acknowledgementsKnown = [] {
        SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        DWORD version = 0;
        char info[256];
        DWORD returned = 0;
        const bool known = ::WSAIoctl(probe, 0xD8000027, &version, sizeof version, info, sizeof info, &returned,
                                      nullptr, nullptr) == 0;
        ::closesocket(probe);
        return known;
    }();

    struct Case {
        const char* name;
        VirtualPrinter::Options printer;
        std::size_t receiptSize;
        std::chrono::milliseconds receiveTimeout;
        DeliveryOutcome outcome;
        bool wholeReceipt;  // the printer got every byte and saw the connection end in order
        bool shownUnderWine = true;
    };
    const Case cases[] = {
        {"status first, then slow and late reading through a small buffer", slowLate, 3 * kMiB, 8000ms,
         DeliveryOutcome::Delivered, true},
        {"reads everything, never closes", neverCloses, 16 * 1024, 1000ms,
         acknowledgementsKnown ? DeliveryOutcome::Delivered : DeliveryOutcome::MaybeSent, true},
        {"reads everything, then resets", resetsAtTheEnd, 64 * 1024, 8000ms, DeliveryOutcome::MaybeSent, false, false},
        {"never reads through a small buffer, never closes", stalledSmallWindow, 64 * 1024, 300ms,
         DeliveryOutcome::MaybeSent, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.shownUnderWine && underWine()) continue;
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

TEST_F(RawTcpWinsock, NextAddressIsUsedWhenTheFirstRefuses)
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
        resolver.add("printer.kestrova.test", c.order);

        const auto [outcome, message] = sendRawTcp("printer.kestrova.test", printer.port(), "\x1b@receipt");

        EXPECT_EQ(outcome, DeliveryOutcome::Delivered) << message;
        ASSERT_TRUE(printer.waitForEnded(1, kDeadline));
        EXPECT_EQ(printer.connectionCount(), 1u);
        EXPECT_EQ(printer.received(0), "\x1b@receipt");
    }
}

TEST_F(RawTcpWinsock, AllAddressesRefusingIsNotSentAndLeavesNothingBehind)
{
    VirtualPrinter printer(refusingPrinter(true, true));
    if (!printer.ok()) GTEST_SKIP() << "no IPv6 loopback here: " << printer.error();
    resolver.add("printer.kestrova.test", {"::1", "127.0.0.1"});

    const auto [outcome, message] = sendRawTcp("printer.kestrova.test", printer.port(), "receipt");

    EXPECT_EQ(outcome, DeliveryOutcome::NotSent);
    EXPECT_EQ(message, kNoConnection);
    ASSERT_TRUE(printer.setRefusing(false));
    EXPECT_EQ(sendRawTcp("printer.kestrova.test", printer.port(), "receipt").first, DeliveryOutcome::Delivered);
    ASSERT_TRUE(printer.waitForEnded(1, kDeadline));
    EXPECT_EQ(printer.received(0), "receipt");
}

TEST_F(RawTcpWinsock, CopyIsDispatchedOnTheTransport)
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

    mapping.sharedName.clear();
    for (const auto transport : {PrinterTransport::Shared, static_cast<PrinterTransport>(7)}) {
        mapping.transport = transport;
        EXPECT_EQ(sendReceiptCopy(mapping, "spooler copy"),
                  std::make_pair(DeliveryOutcome::NotSent, std::string("The Windows shared printer name is empty.")));
    }
    EXPECT_EQ(printer.connectionCount(), 1u);
}

// The printer accepts but never reads: the send time-out ends the transfer as uncertain.
TEST_F(RawTcpWinsock, StalledPrinterEndsWithinTheSocketTimeouts)
{
    VirtualPrinter printer(printerThat(VirtualPrinter::Behaviour::Stall));
    ASSERT_TRUE(printer.ok()) << printer.error();
    RawTcpTimeouts timeouts;
    timeouts.send = 1000ms;
    timeouts.receive = 1000ms;
    setRawTcpTimeouts(timeouts);

    const auto [outcome, message] = sendRawTcp("127.0.0.1", printer.port(), receiptOf(64 * kMiB));

    EXPECT_EQ(outcome, DeliveryOutcome::MaybeSent);
    EXPECT_EQ(message, kSendFailed);
}

}  // namespace
}  // namespace kestrova
