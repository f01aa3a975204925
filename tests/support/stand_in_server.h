#pragma once
// The server under the scriptable stand-ins: HTTP or HTTPS on a loopback port, with every
// request answered by a function of the test program. In the Linux edition the server runs
// in this process (loopback_http_server.h); in the Windows edition, whose tests run under
// Wine, it runs in the native peer host, which hands each request back over a loopback
// connection and carries out the answer. Either way the answer function runs here, on a
// thread of its own per request, and may block (to hold a request, say).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "https_stand_in.h"

namespace kestrova::test {

class StandInServer {
public:
    using Answer = std::function<ScriptedResponse(const RecordedRequest&)>;

    // Starts serving at once (port 0: ephemeral); ok() tells whether it did.
    StandInServer(bool tls, const TestCertificatePaths& certificates, std::uint16_t port, Answer answer);
    // Stops the server: delayed answers are cut short, requests still being answered finish.
    ~StandInServer();

    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    bool ok() const { return startError.empty(); }
    const std::string& error() const { return startError; }
    std::uint16_t port() const { return listenPort; }

    // The loopback name clients use: 127.0.0.1 on Linux; localhost on Windows, whose HTTP
    // client verifies a loopback server only under that name.
    static std::string defaultHost();

private:
    class Impl;
    std::unique_ptr<Impl> impl;
    std::uint16_t listenPort = 0;
    std::string startError;
};

}  // namespace kestrova::test
