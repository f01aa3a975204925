#pragma once
// A loopback TCP port that takes connections and then never answers: it listens but never
// accepts, so the system completes every handshake and buffers what the client sends, and
// no reply ever comes. Plays a server (a print scheduler, for instance) that has hung.

#include <cstdint>
#include <memory>
#include <string>

namespace kestrova::test {

class HungListener {
public:
    HungListener();
    ~HungListener();
    HungListener(const HungListener&) = delete;
    HungListener& operator=(const HungListener&) = delete;

    // False when the port could not be set up; error() then says why.
    bool ok() const { return startError.empty(); }
    const std::string& error() const { return startError; }
    std::uint16_t port() const { return listenPort; }
    // "127.0.0.1:PORT", the value for CUPS_SERVER or cupsSetServer().
    std::string address() const;

private:
    int listener = -1;
    std::uint16_t listenPort = 0;
    std::string startError;

    // The Windows edition's tests under Wine: the port is held by the native peer host for
    // as long as this object lives (hung_listener_remote.cpp).
    struct Remote;
    std::shared_ptr<Remote> remote;
};

}  // namespace kestrova::test
