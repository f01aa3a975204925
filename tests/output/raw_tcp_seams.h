#pragma once
// What the raw TCP suite needs from each edition's socket layer: seams that steer name
// resolution and watch or fail sends, the count of open sockets for leak checks, and the few
// expectations where the socket layers differ. Each edition implements it in its own file
// (raw_tcp_seams_posix.cpp, raw_tcp_seams_win32.cpp).
//
// Names under ".kestrova.test" never reach the system resolver (tests must not send DNS
// queries): a registered name resolves to its numeric addresses in the registered order, any
// other name under that domain fails as unknown.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "output/raw_tcp_timeouts.h"
#include "output/receipt_transport.h"
#include "virtual_printer.h"

namespace kestrova::test::rawtcp {

struct ResolverCall {
    std::string node;
    std::string service;
    int flags = 0;
    int family = 0;
    int socketType = 0;
    int protocol = 0;
};

struct SendCall {
    std::size_t length = 0;
    int flags = 0;
};

// The hint values of a stream TCP lookup over any family, as the edition's headers spell them.
struct StreamTcpHints {
    int anyFamily = 0;
    int stream = 0;
    int tcp = 0;
};
StreamTcpHints streamTcpHints();

// Forgets registered names and recorded calls and stops failing sends.
void reset();
void setHostAddresses(const std::string& name, std::vector<std::string> numericAddresses);
std::vector<ResolverCall> resolverCalls();
std::vector<SendCall> sendCalls();

// Every send must carry requiredSendFlags() within sendFlagsMask(), with the reason shown when not.
int sendFlagsMask();
int requiredSendFlags();
const char* sendFlagsReason();

// Makes the very first send of the next transfer fail: the printer to start for it, and the
// hook that then holds or breaks that send. stopFailingSends() removes the hook.
VirtualPrinter::Options firstSendFailurePrinter();
void failFirstSend(const VirtualPrinter& printer);
void stopFailingSends();

// Open sockets of this process (descriptors or handles). The baseline first lets the socket
// layer keep whatever a first transfer keeps for good.
std::size_t openSocketBaseline();
std::size_t openSocketCount();

// How long the printer's side may take to see a connection end.
std::chrono::seconds peerDeadline();

// Whether a printer's reset after this side has half-closed reaches the sender here.
bool resetAfterHalfCloseIsSeen();

// A printer that takes every byte and never closes: delivered only where the socket layer can
// show that every byte was acknowledged, uncertain elsewhere.
DeliveryOutcome everythingTakenWithoutCloseOutcome();

// Time-outs for the printer that accepts and never reads; none: the transport's defaults.
std::optional<RawTcpTimeouts> stalledPrinterTimeouts();

class RawTcp : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override
    {
        reset();
        setRawTcpTimeouts(RawTcpTimeouts{});
    }
};

}  // namespace kestrova::test::rawtcp
