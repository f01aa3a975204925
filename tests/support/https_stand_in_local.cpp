// The HTTPS stand-in's server in this process (Linux edition).

#include "https_stand_in.h"
#include "loopback_http_server.h"

namespace kestrova::test {

class HttpsStandIn::Listener {
public:
    // The owner owns this listener and resets it before its own members go, so the captured
    // reference stays valid on every server thread; owner.tls is already set by the constructor's
    // initializer.
    Listener(HttpsStandIn& owner, const TestCertificatePaths& certificates, std::uint16_t port)
        : server(owner.tls, certificates, port, [&owner](const RecordedRequest& request) { return owner.answer(request); })
    {
    }
    LoopbackHttpServer server;
};

HttpsStandIn::HttpsStandIn(Scheme scheme, const TestCertificatePaths& certificates, std::uint16_t fixedPort)
    : tls(scheme == Scheme::Https)
{
    listener = std::make_unique<Listener>(*this, certificates, fixedPort);
    // On failure the listener is kept, startError is set and listenPort is left at 0.
    if (!listener->server.ok()) {
        startError = listener->server.error();
        return;
    }
    listenPort = listener->server.port();
}

HttpsStandIn::~HttpsStandIn()
{
    listener.reset();
}

std::string HttpsStandIn::defaultHost()
{
    return "127.0.0.1";
}

}  // namespace kestrova::test
