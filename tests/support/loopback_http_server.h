#pragma once
// The HTTP(S) server under the HTTPS stand-in (Linux only): cpp-httplib with OpenSSL on a
// loopback port. Every request goes to the answer function, whose ScriptedResponse is then
// carried out: delayed (cut short when the server stops), sent, cut short of its announced
// length, or dropped without an answer. The stand-in answers in this process; the peer host
// forwards the question to a test program in another process.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "https_stand_in.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kestrova::test {

class LoopbackHttpServer {
public:
    // Called on a server thread for every request, already recorded (time included).
    using Answer = std::function<ScriptedResponse(const RecordedRequest&)>;

    // Starts serving at once on 127.0.0.1 (port 0: ephemeral); ok() tells whether it did.
    LoopbackHttpServer(bool tls, const TestCertificatePaths& certificates, std::uint16_t port, Answer answer);
    // Stops the server; delayed answers are cut short (the connection is dropped).
    ~LoopbackHttpServer();

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    bool ok() const { return startError.empty(); }
    const std::string& error() const { return startError; }
    std::uint16_t port() const { return listenPort; }

private:
    void handle(const httplib::Request& request, httplib::Response& response);
    bool sleepUnlessStopping(std::chrono::milliseconds delay);
    void dropConnection(const httplib::Request& request);

    Answer answer;
    std::unique_ptr<httplib::Server> server;
    std::thread serverThread;
    std::uint16_t listenPort = 0;
    std::string startError;

    std::mutex lock;
    std::condition_variable stopped;
    bool stopping = false;  // guarded by lock
};

}  // namespace kestrova::test
