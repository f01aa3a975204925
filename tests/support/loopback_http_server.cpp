#include "loopback_http_server.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <utility>

#include <httplib.h>
#include <openssl/ssl.h>

namespace kestrova::test {

namespace {

void reuseAddressOnly(int socket)
{
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// httplib adds these to every request's headers; they were not sent by the client.
bool isPseudoHeader(const std::string& name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

int socketPort(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return -1;
}

// The server-side socket of a connection, found by its two ports (this process also holds
// the client's end, whose ports are the other way round).
int findConnectionSocket(int localPort, int remotePort)
{
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) return -1;
    int found = -1;
    while (dirent* entry = ::readdir(directory)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2) continue;
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
            continue;
        if (socketPort(local) == localPort && socketPort(peer) == remotePort) {
            found = fd;
            break;
        }
    }
    ::closedir(directory);
    return found;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(bool tls, const TestCertificatePaths& certificates, std::uint16_t fixedPort,
                                       Answer answerFunction)
    : answer(std::move(answerFunction))
{
    // A dropped or cut connection makes the server write to a closed socket; that must fail
    // with EPIPE rather than end the test process.
    std::signal(SIGPIPE, SIG_IGN);

    if (tls) {
        server = std::make_unique<httplib::SSLServer>(certificates.serverPem.c_str(), certificates.serverKey.c_str());
    } else {
        server = std::make_unique<httplib::Server>();
    }
    if (!server->is_valid()) {
        startError = "the HTTPS stand-in could not load " + certificates.serverPem;
        return;
    }
    server->set_tcp_nodelay(true);  // headers and body go out in separate writes
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    server->Options(".*", handler);

    int port = 0;
    if (fixedPort != 0) {
        // A fixed port is ours alone: SO_REUSEADDR only, not the library's default SO_REUSEPORT
        // that lets a second server share the port unnoticed.
        server->set_socket_options(reuseAddressOnly);
        port = server->bind_to_port("127.0.0.1", fixedPort) ? fixedPort : 0;
    } else {
        port = server->bind_to_any_port("127.0.0.1");
    }
    if (port <= 0) {
        startError = fixedPort != 0 ? "the stand-in could not bind 127.0.0.1:" + std::to_string(fixedPort)
                                    : "the stand-in could not bind a loopback port";
        return;
    }
    listenPort = static_cast<std::uint16_t>(port);
    serverThread = std::thread([this] { server->listen_after_bind(); });
    // stop() only takes effect once the accept loop runs, so wait for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!server->is_running()) startError = "the stand-in's accept loop did not start";
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    stopped.notify_all();
    if (serverThread.joinable()) {
        server->stop();
        serverThread.join();
    }
}

bool LoopbackHttpServer::sleepUnlessStopping(std::chrono::milliseconds delay)
{
    std::unique_lock<std::mutex> guard(lock);
    return !stopped.wait_for(guard, delay, [&] { return stopping; });
}

void LoopbackHttpServer::dropConnection(const httplib::Request& request)
{
    int fd = -1;
    if (request.ssl != nullptr) fd = SSL_get_fd(request.ssl);
    if (fd < 0) fd = findConnectionSocket(listenPort, request.remote_port);
    if (fd < 0) return;
    // Reset rather than an orderly close: the client must see the connection vanish.
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::shutdown(fd, SHUT_RDWR);
}

void LoopbackHttpServer::handle(const httplib::Request& request, httplib::Response& response)
{
    RecordedRequest call;
    call.method = request.method;
    call.target = request.target;
    const std::size_t question = request.target.find('?');
    call.path = request.target.substr(0, question);
    if (question != std::string::npos) call.query = request.target.substr(question + 1);
    for (const auto& [name, value] : request.headers) {
        if (!isPseudoHeader(name)) call.headers.emplace_back(name, value);
    }
    call.body = request.body;
    call.time = std::chrono::steady_clock::now();

    ScriptedResponse reply = answer(call);

    if (reply.delay.count() > 0 && !sleepUnlessStopping(reply.delay)) reply.dropConnection = true;
    if (reply.dropConnection) {
        dropConnection(request);
        response.status = 500;
        return;
    }

    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    const std::string type = reply.contentType.empty() ? "text/plain" : reply.contentType;
    if (reply.promisedLength && *reply.promisedLength != reply.body.size()) {
        auto body = std::make_shared<std::string>(std::move(reply.body));
        response.set_content_provider(*reply.promisedLength, type,
                                      [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          // Past the real body: give up, and the server closes
                                          // the connection short of the promised length.
                                          if (offset >= body->size()) return false;
                                          sink.write(body->data() + offset, std::min(length, body->size() - offset));
                                          return true;
                                      });
    } else if (!reply.contentType.empty()) {
        response.set_content(reply.body, reply.contentType.c_str());
    } else {
        response.body = std::move(reply.body);
    }
}

}  // namespace kestrova::test
