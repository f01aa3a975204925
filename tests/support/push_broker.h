#pragma once
// The push broker stand-in for tests and the sandbox: the real Mosquitto broker with our
// delivery plugin. A TLS listener for devices (verified against the caller's CA) and a
// plain loopback listener for the publisher account. Devices log in with token/auth pairs
// listed in the credentials file ("token auth" lines, as the push REST stand-in writes
// them); a publish to "push/<token>" reaches the client whose id is <token>.

#include <sys/types.h>

#include <cstdint>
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
};

// A free loopback TCP port at the time of the call.
std::uint16_t freeLoopbackPort();

}  // namespace kestrova::test
