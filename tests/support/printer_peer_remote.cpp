/*
 * Drives one printer peer in the native peer host over its own loopback control connection. The
 * constructor finds the host's port, sends the making message and keeps the peer's port from a
 * "listening" reply, or records in error why it could not. Afterwards ask and both done overloads
 * exchange exactly one request and its reply at a time under the mutex, so several threads can
 * share one link.
 */
#include "printer_peer_remote.h"

namespace kestrova::test {

PrinterPeerLink::PrinterPeerLink(const wire::Message& making)
{
    std::string why;
    const std::uint16_t hostPort = peerHostPort(why);
    if (hostPort != 0) connection = PeerConnection::connectLoopback(hostPort, why);
    if (!connection) {
        error = "no peer host for the " + making.front() + " peer: " + why;
        return;
    }
    wire::Message reply;
    if (!connection->send(making) || !connection->receive(reply)) {
        error = "the peer host did not answer for the " + making.front() + " peer";
        return;
    }
    // Any two-field reply other than "listening" is taken as a refusal whose second field is the
    // reason, so "failed" "busy" gives error "busy"; replies of any other length get the generic
    // message.
    if (reply.size() != 2 || reply[0] != "listening") {
        error = reply.size() == 2 ? reply[1] : "the peer host refused the " + making.front() + " peer";
        return;
    }
    listenPort = static_cast<std::uint16_t>(std::stoul(reply[1]));
}

bool PrinterPeerLink::ask(const wire::Message& request, wire::Message& reply)
{
    std::lock_guard<std::mutex> guard(lock);
    reply.clear();
    // The reply is cleared first so that every failure leaves it empty; a failed send skips the
    // receive, and an empty reply also counts as failure.
    return connection && connection->send(request) && connection->receive(reply) && !reply.empty();
}

bool PrinterPeerLink::done(const wire::Message& request)
{
    wire::Message reply;
    return ask(request, reply) && reply.size() == 2 && reply[0] == "done" && reply[1] == "1";
}

bool PrinterPeerLink::done(const wire::Message& request, std::string& error)
{
    wire::Message reply;
    if (!ask(request, reply)) {
        error = "the peer host is gone";
        return false;
    }
    if (reply.size() == 2 && reply[0] == "done" && reply[1] == "1") return true;
    error = reply.size() == 2 ? reply[1] : "the peer host refused the request";
    return false;
}

}  // namespace kestrova::test
