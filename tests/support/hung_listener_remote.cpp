// A hung listener for the Windows edition's tests under Wine: the port is held by the native
// peer host (peer_host_printers.cpp) for as long as this object lives.

#include "hung_listener.h"

#include "printer_peer_remote.h"

namespace kestrova::test {

struct HungListener::Remote {
    PrinterPeerLink link{wire::Message{"hung"}};
};

HungListener::HungListener() : remote(std::make_shared<Remote>())
{
    if (!remote->link.ok()) startError = remote->link.failure();
    listenPort = remote->link.port();
}

HungListener::~HungListener() = default;

std::string HungListener::address() const { return "127.0.0.1:" + std::to_string(listenPort); }

}  // namespace kestrova::test
