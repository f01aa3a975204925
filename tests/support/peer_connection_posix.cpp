#include "peer_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrova::test {

std::unique_ptr<PeerConnection> PeerConnection::connectLoopback(std::uint16_t port, std::string& error)
{
    // SOCK_CLOEXEC closes this descriptor in any program the test process execs, so a child never
    // holds the peer host connection open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = "the peer host at 127.0.0.1:" + std::to_string(port) + " cannot be reached: " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PeerConnection>(fd);
}

// The reader calls back into this object through receiveSome, so it reads from this socket.
// TCP_NODELAY sends each short message at once instead of waiting to coalesce it with later data.
PeerConnection::PeerConnection(Handle handle)
    : socket(handle), reader([this](char* buffer, std::size_t size) { return receiveSome(buffer, size); })
{
    const int yes = 1;
    ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

PeerConnection::~PeerConnection()
{
    ::close(static_cast<int>(socket));
}

bool PeerConnection::send(const wire::Message& message)
{
    const std::string bytes = wire::encode(message);
    std::lock_guard<std::mutex> guard(sendLock);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE failure instead of a SIGPIPE. A
        // short write continues from the first unsent byte.
        const ssize_t n = ::send(static_cast<int>(socket), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 counts as failure as well, so the loop cannot spin without progress.
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Only EINTR is retried. recv's result is passed on unchanged (byte count, 0 at end of stream, or
// -1), and the reader decides what each means.
long PeerConnection::receiveSome(char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::recv(static_cast<int>(socket), buffer, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

bool PeerConnection::receive(wire::Message& message)
{
    return reader.read(message);
}

void PeerConnection::shutdown()
{
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

}  // namespace kestrova::test
