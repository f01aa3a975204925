#include "hung_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrova::test {

namespace {

// Room for every connection a test makes: the queue is never drained.
constexpr int kBacklog = 128;

}  // namespace

HungListener::HungListener()
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port left at 0 in address asks for an ephemeral port, which getsockname then reads back.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(listener, kBacklog) != 0) {
        startError = std::string("hung listener: ") + std::strerror(errno);
        return;
    }
    listenPort = ntohs(address.sin_port);
}

HungListener::~HungListener()
{
    if (listener >= 0) ::close(listener);
}

std::string HungListener::address() const { return "127.0.0.1:" + std::to_string(listenPort); }

}  // namespace kestrova::test
