#pragma once
// The push broker stand-in for tests and the sandbox: the real Mosquitto broker with our
// delivery plugin. A TLS listener for devices (verified against the caller's CA) and a
// plain loopback listener for the publisher account. Devices log in with token/auth pairs
// listed in the credentials file ("token auth" lines, as the push REST stand-in writes
// them); a publish to "push/<token>" reaches the client whose id is <token>.
//
// The Windows edition's tests under Wine drive the same broker in the native peer host
// (push_broker_remote.cpp); they pass their own paths, which reach the broker through Wine's
// mapping of them to Unix paths.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kestrova::test {

class PushBroker {
public:
    // certFile/keyFile: the TLS listener's certificate chain and key. credentialsFile: the
    // registered device pairs. workDirectory: where the configuration is written.
    PushBroker(std::string certFile, std::string keyFile, std::string credentialsFile, std::string workDirectory);
    ~PushBroker();

    PushBroker(const PushBroker&) = delete;
    PushBroker& operator=(const PushBroker&) = delete;

    // Starts the broker and waits until it accepts connections. The ports are chosen on the
    // first start (tlsPort may be fixed beforehand) and kept across restarts.
    bool start(std::string& error);
    // SIGTERM and wait: an orderly stop.
    void stop();
    // SIGKILL and wait: an abrupt loss, as a crashed broker or a dropped network.
    void kill();
    bool running() const { return pid > 0; }

    void setTlsPort(std::uint16_t port) { tls = port; }
    std::uint16_t tlsPort() const { return tls; }
    std::uint16_t plainPort() const { return plain; }

    // Publishes payload to "push/<token>" through the publisher account (QoS 1, waits for
    // the broker's acknowledgement).
    bool publishToDevice(const std::string& token, const std::string& payload, std::string& error);
    bool publish(const std::string& topic, const std::string& payload, std::string& error);

private:
    bool writeConfig(std::string& error);

    std::string certFile;
    std::string keyFile;
    std::string credentialsFile;
    std::string workDirectory;
    std::uint16_t tls = 0;
    std::uint16_t plain = 0;
    pid_t pid = -1;

    // The Windows edition's tests under Wine: the broker runs in the native peer host and
    // this object only drives it.
    struct Remote;
    std::shared_ptr<Remote> remote;
};

// A free loopback TCP port at the time of the call.
std::uint16_t freeLoopbackPort();

}  // namespace kestrova::test
