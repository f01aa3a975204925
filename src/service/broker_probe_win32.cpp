// The broker reachability probe over Winsock: one non-blocking connect per resolved address
// under a shared deadline of 4 seconds; error numbers are Winsock's own.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>

#include "service/broker_probe.h"
#include "service/printer_service.h"

namespace kestrova {
namespace {

constexpr int kTimedOut = WSAETIMEDOUT;  // 10060

// Winsock is started for the probe's duration and cleaned up on every path.
struct WinsockSession {
    int startError = 0;
    WinsockSession()
    {
        WSADATA data{};
        startError = WSAStartup(MAKEWORD(2, 2), &data);
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    ~WinsockSession()
    {
        if (startError == 0) WSACleanup();
    }
};

struct SocketGuard {
    SOCKET socket = INVALID_SOCKET;
    ~SocketGuard()
    {
        if (socket != INVALID_SOCKET) closesocket(socket);
    }
};

// One non-blocking connect attempt bounded by the shared deadline; 0 when connected,
// otherwise the Winsock error.
int tryConnect(const addrinfo* ai, std::chrono::steady_clock::time_point deadline)
{
    SocketGuard sock;
    sock.socket = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (sock.socket == INVALID_SOCKET) return WSAGetLastError();
    u_long nonBlocking = 1;
    if (ioctlsocket(sock.socket, FIONBIO, &nonBlocking) != 0) return WSAGetLastError();
    if (::connect(sock.socket, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) return 0;
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) return err;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return kTimedOut;
    auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    timeval timeout{};
    timeout.tv_sec = static_cast<long>(remaining / 1'000'000);
    timeout.tv_usec = static_cast<long>(remaining % 1'000'000);
    // Winsock signals a failed connect in the exception set, a completed one in the write set.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(sock.socket, &writable);
    FD_SET(sock.socket, &failed);
    int ready = ::select(0, nullptr, &writable, &failed, &timeout);
    if (ready == 0) return kTimedOut;
    if (ready == SOCKET_ERROR) return WSAGetLastError();
    int soError = 0;
    int length = sizeof(soError);
    if (::getsockopt(sock.socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length) != 0) {
        return WSAGetLastError();
    }
    return soError;
}

}  // namespace

std::string PrinterService::probeBrokerPort(const std::string& host, std::uint16_t port)
{
    WinsockSession winsock;
    if (winsock.startError != 0) {
        return "Print job service TCP/443 failed (WSA " + std::to_string(winsock.startError) + ").";
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) return "Print job service DNS failed (" + std::to_string(rc) + ").";

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(4000);
    int lastError = 0;
    bool connected = false;
    for (const addrinfo* ai = found; ai && !connected; ai = ai->ai_next) {
        lastError = tryConnect(ai, deadline);
        connected = lastError == 0;
    }
    ::freeaddrinfo(found);
    if (connected) return kBrokerProbeWorks;
    return "Print job service TCP/443 failed (WSA " + std::to_string(lastError) + ").";
}

}  // namespace kestrova
