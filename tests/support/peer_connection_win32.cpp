/*
 * This is the Winsock version of the same connection. The SOCKET is stored as the intptr_t Handle
 * and cast back on each call. Only connectLoopback starts Winsock; the constructor that takes an
 * accepted socket does not. Each send and recv call is given at most 1 MiB, because Winsock takes
 * the length as an int.
 */
#include "peer_connection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace kestrova::test {

namespace {

// Winsock is started once for the test program and left running until it exits.
bool startWinsock(std::string& error)
{
    // A function-local static is initialised once even when connects race, so WSAStartup runs a
    // single time. A failed start is remembered and reported again on every later call.
    static const int result = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (result != 0) error = "WSAStartup failed with " + std::to_string(result);
    return result == 0;
}

}  // namespace

std::unique_ptr<PeerConnection> PeerConnection::connectLoopback(std::uint16_t port, std::string& error)
{
    if (!startWinsock(error)) return nullptr;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = "socket failed with " + std::to_string(WSAGetLastError());
        return nullptr;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // WSAGetLastError is read before closesocket, which could replace the code of the failed
        // connect.
        error = "the peer host at 127.0.0.1:" + std::to_string(port) + " cannot be reached (Winsock error " +
                std::to_string(WSAGetLastError()) + ")";
        ::closesocket(s);
        return nullptr;
    }
    return std::make_unique<PeerConnection>(static_cast<Handle>(s));
}

PeerConnection::PeerConnection(Handle handle)
    : socket(handle), reader([this](char* buffer, std::size_t size) { return receiveSome(buffer, size); })
{
    // Winsock takes the option value as a const char pointer; TRUE enables TCP_NODELAY.
    const BOOL yes = TRUE;
    ::setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
}

PeerConnection::~PeerConnection()
{
    ::closesocket(static_cast<SOCKET>(socket));
}

bool PeerConnection::send(const wire::Message& message)
{
    const std::string bytes = wire::encode(message);
    std::lock_guard<std::mutex> guard(sendLock);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // 1 << 20 is 1,048,576 bytes, which keeps the length within int. For example, a 3 MiB
        // message takes at least three send calls.
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - sent, 1 << 20);
        const int n = ::send(static_cast<SOCKET>(socket), bytes.data() + sent, static_cast<int>(chunk), 0);
        // SOCKET_ERROR (-1) and 0 both end the send with false; there is no retry here.
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

long PeerConnection::receiveSome(char* buffer, std::size_t size)
{
    // The read is capped at 1 MiB like the sends. SOCKET_ERROR maps to -1, so the reader sees the
    // same count, 0 or -1 as on POSIX.
    const int n = ::recv(static_cast<SOCKET>(socket), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

bool PeerConnection::receive(wire::Message& message)
{
    return reader.read(message);
}

void PeerConnection::shutdown()
{
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

}  // namespace kestrova::test
