// The virtual printer for the Windows edition's tests under Wine: the printer itself runs in
// the native peer host (peer_host_printers.cpp); this object makes it, asks it what it saw,
// and ends it by closing its control connection.

#include <string>

#include "printer_peer_remote.h"
#include "printer_peer_wire.h"
#include "virtual_printer.h"

namespace kestrova::test {

// The local printer's listening sockets and clients live in the peer host here.
struct VirtualPrinter::Listener {};
struct VirtualPrinter::Client {};

struct VirtualPrinter::Remote {
    explicit Remote(const wire::Message& making) : link(making) {}
    PrinterPeerLink link;
};

namespace {

wire::Message making(const VirtualPrinter::Options& o)
{
    return {"printer",
            wire::flag(o.ipv4),
            wire::flag(o.ipv6),
            std::to_string(static_cast<int>(o.behaviour)),
            std::to_string(o.resetAfterBytes),
            std::to_string(o.slowChunk),
            std::to_string(o.slowInterval.count()),
            wire::flag(o.refusing),
            o.statusBytes,
            std::to_string(o.receiveBuffer),
            std::to_string(o.firstReadAfter.count()),
            wire::flag(o.keepsOpen),
            std::to_string(o.port)};
}

}  // namespace

VirtualPrinter::VirtualPrinter() : VirtualPrinter(Options{}) {}

VirtualPrinter::VirtualPrinter(Options options) : options(options)
{
    remote = std::make_shared<Remote>(making(options));
    if (!remote->link.ok()) startError = remote->link.failure();
    listenPort = remote->link.port();
}

VirtualPrinter::~VirtualPrinter() = default;

void VirtualPrinter::setBehaviour(Behaviour wanted, std::size_t resetAfter)
{
    remote->link.done({"behaviour", std::to_string(static_cast<int>(wanted)), std::to_string(resetAfter)});
}

bool VirtualPrinter::setRefusing(bool refusing) { return remote->link.done({"refusing", wire::flag(refusing)}); }

std::vector<VirtualPrinter::Connection> VirtualPrinter::connections() const
{
    std::vector<Connection> seen;
    wire::Message reply;
    if (!remote->link.ask({"connections"}, reply) || reply[0] != "connections") return seen;
    for (std::size_t i = 1; i + 4 < reply.size(); i += 5) {
        Connection c;
        c.bytes = reply[i];
        c.closedBySender = reply[i + 1] == "1";
        c.reset = reply[i + 2] == "1";
        c.resetBySender = reply[i + 3] == "1";
        c.ended = reply[i + 4] == "1";
        seen.push_back(std::move(c));
    }
    return seen;
}

std::size_t VirtualPrinter::connectionCount() const { return connections().size(); }

std::string VirtualPrinter::received(std::size_t i) const
{
    const auto seen = connections();
    return i < seen.size() ? seen[i].bytes : std::string();
}

std::string VirtualPrinter::allBytes() const
{
    std::string all;
    for (const Connection& c : connections()) all += c.bytes;
    return all;
}

std::size_t VirtualPrinter::totalBytes() const { return allBytes().size(); }

namespace {

bool waitFor(PrinterPeerLink& link, const char* what, std::size_t count, std::chrono::milliseconds timeout)
{
    return link.done({"wait", what, std::to_string(count), std::to_string(timeout.count())});
}

}  // namespace

bool VirtualPrinter::waitForConnections(std::size_t count, std::chrono::milliseconds timeout) const
{
    return waitFor(remote->link, "connections", count, timeout);
}

bool VirtualPrinter::waitForBytes(std::size_t count, std::chrono::milliseconds timeout) const
{
    return waitFor(remote->link, "bytes", count, timeout);
}

bool VirtualPrinter::waitForEnded(std::size_t count, std::chrono::milliseconds timeout) const
{
    return waitFor(remote->link, "ended", count, timeout);
}

}  // namespace kestrova::test
