#pragma once
// One loopback TCP connection carrying peer host messages (peer_wire.h). Sends may come from
// several threads; one thread reads. The socket is closed on destruction.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "peer_wire.h"

namespace kestrova::test {

class PeerConnection {
public:
    using Handle = std::intptr_t;  // a socket descriptor (POSIX) or SOCKET (Winsock)

    // Connects to 127.0.0.1:port; nullptr with error set on failure.
    static std::unique_ptr<PeerConnection> connectLoopback(std::uint16_t port, std::string& error);
    // Takes over an accepted socket.
    explicit PeerConnection(Handle socket);
    ~PeerConnection();

    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    bool send(const wire::Message& message);
    bool receive(wire::Message& message);
    // Ends both directions: a receive blocked on another thread returns false.
    void shutdown();

private:
    long receiveSome(char* buffer, std::size_t size);

    Handle socket;
    std::mutex sendLock;
    wire::Reader reader;
};

// One question on a new connection to the peer host and its one reply. The peer host is the
// one named by the environment (see peerHostPort); false with error set on any failure.
bool askPeerHost(const wire::Message& question, wire::Message& reply, std::string& error);
// The peer host's control port: KESTROVA_PEER_HOST_PORT, else the first word of the file that
// KESTROVA_PEER_HOST_PORT_FILE (or the build's default) names; 0 with error set when neither
// gives one.
std::uint16_t peerHostPort(std::string& error);

}  // namespace kestrova::test
