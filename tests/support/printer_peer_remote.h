#pragma once
// One printer peer in the native peer host, seen from a test program under Wine: the control
// connection that made it, with one request and its reply at a time.

#include <memory>
#include <mutex>
#include <string>

#include "peer_connection.h"

namespace kestrova::test {

class PrinterPeerLink {
public:
    // Sends the making question; on "listening" port() holds the peer's port, otherwise
    // error() says why.
    explicit PrinterPeerLink(const wire::Message& making);

    bool ok() const { return error.empty(); }
    const std::string& failure() const { return error; }
    std::uint16_t port() const { return listenPort; }
    // One request and its reply; false (reply empty) when the peer host is gone.
    bool ask(const wire::Message& request, wire::Message& reply);
    // Ask and expect "done" 1.
    bool done(const wire::Message& request);
    // The same; otherwise error holds the peer host's reason (or that it is gone).
    bool done(const wire::Message& request, std::string& error);

private:
    std::mutex lock;
    std::unique_ptr<PeerConnection> connection;
    std::uint16_t listenPort = 0;
    std::string error;
};

}  // namespace kestrova::test
