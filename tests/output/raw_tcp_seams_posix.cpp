// The raw TCP suite's seams on Linux: the C library's getaddrinfo() and send() are interposed
// (socket_seams), and leaks are counted as open descriptors.

#include "raw_tcp_seams.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include "open_descriptors.h"
#include "socket_seams.h"

namespace kestrova::test::rawtcp {

using namespace std::chrono_literals;

StreamTcpHints streamTcpHints() { return {AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP}; }

void reset() { seams::reset(); }

void setHostAddresses(const std::string& name, std::vector<std::string> numericAddresses)
{
    seams::setHostAddresses(name, std::move(numericAddresses));
}

std::vector<ResolverCall> resolverCalls() { return seams::resolverCalls(); }
std::vector<SendCall> sendCalls() { return seams::sendCalls(); }

int sendFlagsMask() { return MSG_NOSIGNAL; }
int requiredSendFlags() { return MSG_NOSIGNAL; }
const char* sendFlagsReason() { return "a reset printer could raise SIGPIPE"; }

VirtualPrinter::Options firstSendFailurePrinter()
{
    VirtualPrinter::Options options;
    options.behaviour = VirtualPrinter::Behaviour::ResetAfter;
    options.resetAfterBytes = 0;
    return options;
}

// Holds the first send() until the printer has reset the connection and the reset has reached
// the sending socket, so that the failure falls on the very first send.
void failFirstSend(const VirtualPrinter& printer)
{
    seams::setBeforeSend([&printer](std::size_t earlier, int fd) {
        if (earlier != 0) return;
        ASSERT_TRUE(printer.waitForEnded(1, peerDeadline()));
        pollfd pending{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&pending, 1, static_cast<int>(std::chrono::milliseconds(peerDeadline()).count())), 1);
    });
}

void stopFailingSends() { seams::setBeforeSend(nullptr); }

std::size_t openSocketBaseline() { return openDescriptorCount(); }
std::size_t openSocketCount() { return openDescriptorCount(); }

std::chrono::seconds peerDeadline() { return 10s; }

bool resetAfterHalfCloseIsSeen() { return true; }

DeliveryOutcome everythingTakenWithoutCloseOutcome() { return DeliveryOutcome::Delivered; }

// The defaults: up to two send time-outs (about 8 to 16 s).
std::optional<RawTcpTimeouts> stalledPrinterTimeouts() { return std::nullopt; }

}  // namespace kestrova::test::rawtcp
