// The HTTPS stand-in's server in the native peer host (Windows edition under Wine). The peer
// host listens on loopback with cpp-httplib and OpenSSL, hands every request to this process
// over the stand-in's own control connection, and carries out the answer chosen here.
// Closing the connection stops that server.

#include "https_stand_in.h"

#include <atomic>
#include <mutex>

#include "peer_connection.h"

namespace kestrova::test {

namespace {

// Request times arrive on the peer host's steady clock; they are moved onto this process's
// steady clock by one offset fixed at the first request, so differences stay exact.
std::chrono::steady_clock::time_point localTime(std::int64_t remoteNanoseconds)
{
    static std::once_flag once;
    static std::chrono::nanoseconds offset{0};
    const std::chrono::nanoseconds remote(remoteNanoseconds);
    std::call_once(once, [&] { offset = std::chrono::steady_clock::now().time_since_epoch() - remote; });
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(remote + offset));
}

}  // namespace

class HttpsStandIn::Listener {
public:
    explicit Listener(HttpsStandIn& owner) : owner(owner) {}

    ~Listener()
    {
        if (connection) connection->shutdown();
        if (reader.joinable()) reader.join();
    }

    bool start(const TestCertificatePaths& certificates, std::uint16_t fixedPort, std::string& error,
               std::uint16_t& port)
    {
        std::string why;
        const std::uint16_t hostPort = peerHostPort(why);
        if (hostPort != 0) connection = PeerConnection::connectLoopback(hostPort, why);
        if (!connection) {
            error = "the HTTPS stand-in has no peer host: " + why;
            return false;
        }
        wire::Message reply;
        if (!connection->send({"listen", owner.tls ? "https" : "http", certificates.serverPem, certificates.serverKey,
                               std::to_string(fixedPort)}) ||
            !connection->receive(reply)) {
            error = "the peer host did not answer the HTTPS stand-in";
            return false;
        }
        if (reply.size() != 2 || reply[0] != "listening") {
            error = reply.size() == 2 ? reply[1] : "the peer host refused the HTTPS stand-in";
            return false;
        }
        port = static_cast<std::uint16_t>(std::stoul(reply[1]));
        reader = std::thread([this] { serve(); });
        return true;
    }

private:
    void serve()
    {
        wire::Message message;
        while (connection->receive(message)) {
            RecordedRequest request;
            std::int64_t time = 0;
            if (message[0] != "request" || !wire::parseRequest(message, 1, request, time)) break;
            request.time = localTime(time);
            wire::Message reply{"response"};
            wire::appendResponse(reply, owner.answer(request));
            if (!connection->send(reply)) break;
        }
    }

    HttpsStandIn& owner;
    std::unique_ptr<PeerConnection> connection;
    std::thread reader;
};

HttpsStandIn::HttpsStandIn(Scheme scheme, const TestCertificatePaths& certificates, std::uint16_t fixedPort)
    : tls(scheme == Scheme::Https)
{
    listener = std::make_unique<Listener>(*this);
    if (!listener->start(certificates, fixedPort, startError, listenPort)) listener.reset();
}

HttpsStandIn::~HttpsStandIn()
{
    listener.reset();
}

std::string HttpsStandIn::defaultHost()
{
    return "localhost";
}

}  // namespace kestrova::test
