// The edition-independent part of the peer host connection: finding the host and asking it.

#include "peer_connection.h"

#include <cstdlib>
#include <fstream>

namespace kestrova::test {

namespace {

// KESTROVA_PEER_HOST_PORT_FILE, else the file the build names (where its ctest fixture starts
// the peer host), so a suite also finds it when run by hand.
const char* portFile()
{
    if (const char* file = std::getenv("KESTROVA_PEER_HOST_PORT_FILE"); file != nullptr && *file != '\0') return file;
#ifdef KESTROVA_DEFAULT_PEER_HOST_PORT_FILE
    return KESTROVA_DEFAULT_PEER_HOST_PORT_FILE;
#else
    return nullptr;
#endif
}

}  // namespace

std::uint16_t peerHostPort(std::string& error)
{
    std::string text;
    if (const char* port = std::getenv("KESTROVA_PEER_HOST_PORT"); port != nullptr && *port != '\0') {
        text = port;
    } else if (const char* file = portFile(); file != nullptr && *file != '\0') {
        std::ifstream in(file);
        if (!(in >> text)) {
            error = std::string("the peer host's port file cannot be read: ") + file +
                    " (is the native peer host running? ctest starts it as a fixture)";
            return 0;
        }
    } else {
        error = "neither KESTROVA_PEER_HOST_PORT nor KESTROVA_PEER_HOST_PORT_FILE names the native peer host";
        return 0;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || value == 0 || value > 65535) {
        error = "the peer host's port is not a port number: " + text;
        return 0;
    }
    return static_cast<std::uint16_t>(value);
}

bool askPeerHost(const wire::Message& question, wire::Message& reply, std::string& error)
{
    const std::uint16_t port = peerHostPort(error);
    if (port == 0) return false;
    auto connection = PeerConnection::connectLoopback(port, error);
    if (!connection) return false;
    if (!connection->send(question) || !connection->receive(reply)) {
        error = "the peer host did not answer \"" + question.front() + "\"";
        return false;
    }
    if (reply.front() == "failed") {
        error = reply.size() > 1 ? reply[1] : "the peer host refused \"" + question.front() + "\"";
        return false;
    }
    return true;
}

}  // namespace kestrova::test
