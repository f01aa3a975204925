// The stand-ins' server in this process (Linux edition).

#include "stand_in_server.h"

#include "loopback_http_server.h"

namespace kestrova::test {

// Impl holds only the LoopbackHttpServer, and every constructor argument goes to it as given.
class StandInServer::Impl {
public:
    Impl(bool tls, const TestCertificatePaths& certificates, std::uint16_t port, Answer answer)
        : server(tls, certificates, port, std::move(answer))
    {
    }
    LoopbackHttpServer server;
};

StandInServer::StandInServer(bool tls, const TestCertificatePaths& certificates, std::uint16_t port, Answer answer)
    : impl(std::make_unique<Impl>(tls, certificates, port, std::move(answer)))
{
    // On failure the server's error is kept in startError, listenPort is not assigned, and impl
    // stays alive.
    if (!impl->server.ok()) {
        startError = impl->server.error();
        return;
    }
    listenPort = impl->server.port();
}

StandInServer::~StandInServer() = default;

std::string StandInServer::defaultHost()
{
    // A numeric IPv4 loopback address, so reaching it needs no host-name lookup.
    return "127.0.0.1";
}

}  // namespace kestrova::test
