// The raw TCP suite's seams in the Windows edition: the Winsock transport's own resolver and
// send hooks, and leaks counted as the process's open handles.

#include "raw_tcp_seams.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <map>
#include <mutex>

#include "output/raw_tcp_seams_win32.h"
#include "wine.h"

namespace kestrova::test::rawtcp {

using namespace std::chrono_literals;

namespace {

struct State {
    std::mutex lock;
    std::map<std::string, std::vector<std::string>> hosts;
    std::vector<ResolverCall> resolverCalls;
    std::vector<SendCall> sendCalls;
    bool failFirst = false;
};

State& state()
{
    static State shared;
    return shared;
}

// Registered names under the test domain resolve to their numeric addresses in order, any
// other name there fails as unknown; other names go to the system resolver.
int resolve(const std::string& node, const std::string& service, const addrinfo& hints,
            std::vector<ResolvedAddress>& addresses)
{
    std::vector<std::string> numeric;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        s.resolverCalls.push_back({node, service, hints.ai_flags, hints.ai_family, hints.ai_socktype, hints.ai_protocol});
        const std::string domain = ".kestrova.test";
        if (node.size() < domain.size() || node.compare(node.size() - domain.size(), domain.size(), domain) != 0) {
            return resolveWithSystem(node, service, hints, addresses);
        }
        const auto found = s.hosts.find(node);
        if (found == s.hosts.end()) return WSAHOST_NOT_FOUND;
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

// Records every send; when asked, closes the socket's sending direction just before the first
// send of a transfer, so that this send fails. (A printer that resets as it accepts cannot show
// that under Wine: there the reset often reaches the connect, which then fails and rightly
// reports NotSent.)
void beforeSend(std::size_t earlier, SOCKET socket, int length, int flags)
{
    bool fail = false;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        s.sendCalls.push_back({static_cast<std::size_t>(length), flags});
        fail = s.failFirst;
    }
    if (earlier == 0 && fail) {
        EXPECT_EQ(::shutdown(socket, SD_SEND), 0);
    }
}

DWORD handleCount()
{
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return count;
}

}  // namespace

StreamTcpHints streamTcpHints() { return {AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP}; }

void reset()
{
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        s.hosts.clear();
        s.resolverCalls.clear();
        s.sendCalls.clear();
        s.failFirst = false;
    }
    setRawTcpResolver(resolve);
    setRawTcpBeforeSend(beforeSend);
}

void setHostAddresses(const std::string& name, std::vector<std::string> numericAddresses)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.hosts[name] = std::move(numericAddresses);
}

std::vector<ResolverCall> resolverCalls()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.resolverCalls;
}

std::vector<SendCall> sendCalls()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.sendCalls;
}

// Winsock has no SIGPIPE: sends carry no flags at all.
int sendFlagsMask() { return ~0; }
int requiredSendFlags() { return 0; }
const char* sendFlagsReason() { return "a send carried flags"; }

VirtualPrinter::Options firstSendFailurePrinter() { return {}; }

void failFirstSend(const VirtualPrinter&)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.failFirst = true;
}

void stopFailingSends()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.failFirst = false;
}

// The first transfer past the input checks starts Winsock for good; count handles from then on.
std::size_t openSocketBaseline()
{
    sendRawTcp("unknown.kestrova.test", 9100, "x");
    return handleCount();
}

std::size_t openSocketCount() { return handleCount(); }

std::chrono::seconds peerDeadline() { return 20s; }

// Wine's server reads a socket's pending error itself when the peer resets a connection this
// side has half-closed, so under Wine that reset reads as an orderly close; Windows reports it
// in FD_CLOSE.
bool resetAfterHalfCloseIsSeen() { return !underWine(); }

// Whether Winsock reports acknowledgements (SIO_TCP_INFO) at all: ask a socket.
DeliveryOutcome everythingTakenWithoutCloseOutcome()
{
    SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    DWORD version = 0;
    char info[256];
    DWORD returned = 0;
    const bool known =
        ::WSAIoctl(probe, 0xD8000027, &version, sizeof version, info, sizeof info, &returned, nullptr, nullptr) == 0;
    ::closesocket(probe);
    return known ? DeliveryOutcome::Delivered : DeliveryOutcome::MaybeSent;
}

// Short time-outs keep the case quick under Wine.
std::optional<RawTcpTimeouts> stalledPrinterTimeouts()
{
    RawTcpTimeouts timeouts;
    timeouts.send = 1000ms;
    timeouts.receive = 1000ms;
    return timeouts;
}

}  // namespace kestrova::test::rawtcp
