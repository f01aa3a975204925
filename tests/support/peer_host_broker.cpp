// The native side of the push broker in the peer host, driven over the control connection
// that made it (protocol in peer_host_broker.h).

#include "peer_host_broker.h"

#include <cstdlib>
#include <string>

#include "push_broker.h"

namespace kestrova::test {

namespace {

// The broker lives as long as this call. It is built from the four paths in question[1..4], and
// then each message is one command answered by one reply until receive fails. Returning destroys
// the broker.
void serveBroker(PeerConnection& connection, const wire::Message& question)
{
    if (question.size() != 5) {
        connection.send({"failed", "broker: wrong number of options"});
        return;
    }
    PushBroker broker(question[1], question[2], question[3], question[4]);
    // No port is known before "start", so "0" stands in. If even this reply cannot be sent, the
    // broker is dropped without being started.
    if (!connection.send({"listening", "0"})) return;

    wire::Message message;
    while (connection.receive(message)) {
        const std::string& what = message.front();
        std::string error;
        if (what == "start" && message.size() == 2) {
            // The requested port is applied only while the broker is stopped, so a repeated start
            // keeps its current port. Text that strtoul cannot read gives 0, which lets the broker
            // pick a port.
            if (!broker.running()) {
                broker.setTlsPort(static_cast<std::uint16_t>(std::strtoul(message[1].c_str(), nullptr, 10)));
            }
            if (broker.start(error)) {
                connection.send({"started", std::to_string(broker.tlsPort()), std::to_string(broker.plainPort())});
            } else {
                connection.send({"failed", error});
            }
        } else if (what == "stop" && message.size() == 1) {
            broker.stop();
            connection.send({"done", "1"});
        } else if (what == "kill" && message.size() == 1) {
            broker.kill();
            connection.send({"done", "1"});
        } else if (what == "publish" && message.size() == 3) {
            if (broker.publish(message[1], message[2], error)) {
                connection.send({"done", "1"});
            } else {
                connection.send({"failed", error});
            }
        } else {
            // A request with an unknown word or the wrong number of fields gets "failed" but does
            // not end the loop.
            connection.send({"failed", "broker: unknown request \"" + what + "\""});
        }
    }
}

}  // namespace

bool answerBrokerPeer(PeerConnection& connection, const wire::Message& question)
{
    // Only the first word is checked here. A "broker" question with the wrong arity is still
    // claimed, and serveBroker answers it with "failed".
    if (question.front() != "broker") return false;
    serveBroker(connection, question);
    return true;
}

}  // namespace kestrova::test
