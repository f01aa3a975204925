// Raw TCP cases of the Linux edition only: a slow reader on the in-process printer, and
// "localhost" as the machine's own resolver answers it.

#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "output/receipt_transport.h"
#include "raw_tcp_seams.h"
#include "receipt_bytes.h"
#include "virtual_printer.h"

namespace kestrova {
namespace {

using test::receiptOf;
using test::VirtualPrinter;
using test::rawtcp::RawTcp;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1048576;
const auto kDeadline = test::rawtcp::peerDeadline();

TEST_F(RawTcp, SlowPrinterStillGetsEveryByte)
{
    VirtualPrinter::Options options;
    options.behaviour = VirtualPrinter::Behaviour::ReadSlowly;
    options.slowChunk = 256 * 1024;
    options.slowInterval = 2ms;
    VirtualPrinter printer(options);
    ASSERT_TRUE(printer.ok()) << printer.error();
    const std::string receipt = receiptOf(8 * kMiB);

    EXPECT_EQ(sendRawTcp("127.0.0.1", printer.port(), receipt).first, DeliveryOutcome::Delivered);
    ASSERT_TRUE(printer.waitForEnded(1, kDeadline));
    EXPECT_TRUE(printer.received(0) == receipt);
}

// "localhost" as the machine's own resolver answers it, where that gives both loopback
// addresses: only the second one listens.
TEST_F(RawTcp, LocalhostFallsBackToItsSecondAddress)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    ASSERT_EQ(::getaddrinfo("localhost", "9100", &hints, &list), 0);
    std::vector<int> families;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) families.push_back(a->ai_family);
    ::freeaddrinfo(list);
    if (families.size() < 2 || families.front() == families.back()) {
        GTEST_SKIP() << "localhost resolves to one loopback address only on this machine";
    }

    VirtualPrinter::Options options;
    options.ipv4 = families.front() != AF_INET;
    options.ipv6 = families.front() != AF_INET6;
    VirtualPrinter printer(options);
    ASSERT_TRUE(printer.ok()) << printer.error();

    const auto [outcome, message] = sendRawTcp("localhost", printer.port(), "receipt");

    EXPECT_EQ(outcome, DeliveryOutcome::Delivered) << message;
    ASSERT_TRUE(printer.waitForEnded(1, kDeadline));
    EXPECT_EQ(printer.received(0), "receipt");
}

}  // namespace
}  // namespace kestrova
