// The stand-ins' server in the native peer host (Windows edition under Wine). The peer host
// listens on loopback with cpp-httplib and OpenSSL, hands every request to this process over
// the server's own control connection, and carries out the answer chosen here. Closing the
// connection stops that server.

#include "stand_in_server.h"

#include <memory>
#include <mutex>
#include <vector>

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

class StandInServer::Impl {
public:
    explicit Impl(Answer answer) : answer(std::move(answer)) {}

    ~Impl()
    {
        if (connection) connection->shutdown();
        if (reader.joinable()) reader.join();
        for (std::thread& answering : answers) answering.join();
    }

    bool start(bool tls, const TestCertificatePaths& certificates, std::uint16_t fixedPort, std::string& error,
               std::uint16_t& port)
    {
        std::string why;
        const std::uint16_t hostPort = peerHostPort(why);
        if (hostPort != 0) connection = PeerConnection::connectLoopback(hostPort, why);
        if (!connection) {
            error = "the stand-in has no peer host: " + why;
            return false;
        }
        wire::Message reply;
        if (!connection->send({"listen", tls ? "https" : "http", certificates.serverPem, certificates.serverKey,
                               std::to_string(fixedPort)}) ||
            !connection->receive(reply)) {
            error = "the peer host did not answer the stand-in";
            return false;
        }
        if (reply.size() != 2 || reply[0] != "listening") {
            error = reply.size() == 2 ? reply[1] : "the peer host refused the stand-in";
            return false;
        }
        port = static_cast<std::uint16_t>(std::stoul(reply[1]));
        reader = std::thread([this] { serve(); });
        return true;
    }

private:
    // Each request is answered on a thread of its own, as the in-process server does: a
    // handler that holds its request does not stall the others.
    void serve()
    {
        wire::Message message;
        while (connection->receive(message)) {
            auto request = std::make_shared<RecordedRequest>();
            std::int64_t time = 0;
            if (message[0] != "request" || message.size() < 2 || !wire::parseRequest(message, 2, *request, time)) break;
            request->time = localTime(time);
            answers.emplace_back([this, request, id = message[1]] {
                wire::Message reply{"response", id};
                wire::appendResponse(reply, answer(*request));
                connection->send(reply);
            });
        }
    }

    Answer answer;
    std::unique_ptr<PeerConnection> connection;
    std::thread reader;
    std::vector<std::thread> answers;  // the reader's alone until it has ended
};

StandInServer::StandInServer(bool tls, const TestCertificatePaths& certificates, std::uint16_t port, Answer answer)
    : impl(std::make_unique<Impl>(std::move(answer)))
{
    if (!impl->start(tls, certificates, port, startError, listenPort)) impl.reset();
}

StandInServer::~StandInServer() = default;

std::string StandInServer::defaultHost()
{
    return "localhost";
}

}  // namespace kestrova::test
