// Raw TCP to a network receipt printer over Winsock: connect to the first address that
// answers, write the receipt, close the sending direction, and wait for the printer to close
// its own. What the printer sends is read only to be discarded; there is no acknowledgement.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "output/printer_close.h"
#include "output/raw_tcp_seams_win32.h"
#include "output/raw_tcp_timeouts.h"
#include "output/receipt_transport.h"
#include "output/winsock_start_win32.h"

namespace kestrova {

namespace {

constexpr std::size_t kLargestWrite = 1048576;

// Owns one socket; closes it (without a shutdown) unless released earlier.
class Socket {
public:
    explicit Socket(SOCKET handle) : handle(handle) {}
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    SOCKET get() const { return handle; }
    bool valid() const { return handle != INVALID_SOCKET; }
    void close()
    {
        if (handle != INVALID_SOCKET) ::closesocket(handle);
        handle = INVALID_SOCKET;
    }
    SOCKET release()
    {
        const SOCKET owned = handle;
        handle = INVALID_SOCKET;
        return owned;
    }

private:
    SOCKET handle;
};

std::mutex seamsLock;
RawTcpResolver resolverOverride;
RawTcpBeforeSend beforeSend;

int resolve(const std::string& node, const std::string& service, const addrinfo& hints,
            std::vector<ResolvedAddress>& addresses)
{
    RawTcpResolver resolver;
    {
        std::lock_guard<std::mutex> guard(seamsLock);
        resolver = resolverOverride;
    }
    return resolver ? resolver(node, service, hints, addresses) : resolveWithSystem(node, service, hints, addresses);
}

bool setBlocking(SOCKET socket, bool blocking)
{
    u_long nonBlocking = blocking ? 0 : 1;
    return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

// Waits for a non-blocking connect to finish; true when it succeeded within the wait.
// Winsock reports a completed connect as writable and a failed one in the exception set.
bool finishConnect(SOCKET socket, std::chrono::milliseconds wait)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
    timeval limit{static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    if (::select(0, nullptr, &writable, &failed, &limit) <= 0) return false;
    int pending = 0;
    int length = sizeof pending;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) != 0) return false;
    return pending == 0 && FD_ISSET(socket, &writable);
}

// A blocking socket connected to this address, or INVALID_SOCKET.
SOCKET connectTo(const ResolvedAddress& address, const RawTcpTimeouts& timeouts)
{
    Socket socket(::socket(address.family, address.socketType, address.protocol));
    if (!socket.valid()) return INVALID_SOCKET;

    // Winsock takes the time-outs as milliseconds in a DWORD.
    const DWORD receiveTimeout = static_cast<DWORD>(timeouts.receive.count());
    const DWORD sendTimeout = static_cast<DWORD>(timeouts.send.count());
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receiveTimeout),
                 sizeof receiveTimeout);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendTimeout),
                 sizeof sendTimeout);

    if (!setBlocking(socket.get(), false)) return INVALID_SOCKET;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return INVALID_SOCKET;
        if (!finishConnect(socket.get(), timeouts.connect)) return INVALID_SOCKET;
    }
    if (!setBlocking(socket.get(), true)) return INVALID_SOCKET;
    return socket.release();
}

}  // namespace

int resolveWithSystem(const std::string& node, const std::string& service, const addrinfo& hints,
                      std::vector<ResolvedAddress>& addresses)
{
    addrinfo* list = nullptr;
    const int result = ::getaddrinfo(node.c_str(), service.c_str(), &hints, &list);
    if (result != 0) return result;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        ResolvedAddress address;
        address.family = entry->ai_family;
        address.socketType = entry->ai_socktype;
        address.protocol = entry->ai_protocol;
        std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
        address.length = static_cast<int>(entry->ai_addrlen);
        addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    return 0;
}

void setRawTcpBeforeSend(RawTcpBeforeSend hook)
{
    std::lock_guard<std::mutex> guard(seamsLock);
    beforeSend = std::move(hook);
}

void setRawTcpResolver(RawTcpResolver resolver)
{
    std::lock_guard<std::mutex> guard(seamsLock);
    resolverOverride = std::move(resolver);
}

std::pair<DeliveryOutcome, std::string> sendRawTcp(const std::string& host, std::uint16_t port,
                                                   const std::string& receipt)
{
    if (host.empty() || receipt.empty()) {
        return {DeliveryOutcome::NotSent, "The network printer host or print data is empty."};
    }
    if (startWinsockOnce() != 0) return {DeliveryOutcome::NotSent, "Windows could not initialize TCP printing."};

    addrinfo hints{};
    hints.ai_flags = 0;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    std::vector<ResolvedAddress> addresses;
    if (resolve(host, std::to_string(port), hints, addresses) != 0) {
        return {DeliveryOutcome::NotSent, "Could not resolve the network printer host."};
    }

    const RawTcpTimeouts timeouts = rawTcpTimeouts();
    SOCKET connected = INVALID_SOCKET;
    for (std::size_t i = 0; i < addresses.size() && connected == INVALID_SOCKET; ++i) {
        connected = connectTo(addresses[i], timeouts);
    }
    Socket socket(connected);
    if (!socket.valid()) return {DeliveryOutcome::NotSent, "Could not connect to the network printer."};

    RawTcpBeforeSend hook;
    {
        std::lock_guard<std::mutex> guard(seamsLock);
        hook = beforeSend;
    }
    const char* data = receipt.data();
    std::size_t left = receipt.size();
    for (std::size_t sends = 0; left > 0; ++sends) {
        const int piece = static_cast<int>(std::min(left, kLargestWrite));
        if (hook) hook(sends, socket.get(), piece, 0);
        const int sent = ::send(socket.get(), data, piece, 0);
        if (sent == SOCKET_ERROR || sent == 0) {
            // Some bytes may already be on their way to the paper: no orderly shutdown, and the
            // caller must not send this copy again.
            socket.close();
            return {DeliveryOutcome::MaybeSent, "The network printer connection failed while sending the receipt."};
        }
        data += sent;
        left -= static_cast<std::size_t>(sent);
    }

    // Every byte is handed over. Until the printer has closed its side, status bytes it sent
    // are read away: closing with them unread would reset the connection and drop what is
    // still queued. A reset or an error now may have cost the tail of the receipt.
    const auto deadline = std::chrono::steady_clock::now() + timeouts.receive;
    int error = 0;
    PrinterClose ending = ::shutdown(socket.get(), SD_SEND) == 0
                              ? awaitPrinterClose(static_cast<PrinterSocket>(socket.get()), deadline, error)
                              : PrinterClose::Failed;
    // A printer that keeps its side open has the receipt once its system acknowledged every
    // byte and nothing was reset. Where Winsock cannot say so, the copy may or may not have
    // arrived in full.
    if (ending == PrinterClose::StillOpen &&
        !everyByteAcknowledged(static_cast<PrinterSocket>(socket.get()), receipt.size())) {
        ending = PrinterClose::Failed;
    }
    socket.close();
    if (ending == PrinterClose::Failed) {
        return {DeliveryOutcome::MaybeSent, "The network printer connection failed while sending the receipt."};
    }
    return {DeliveryOutcome::Delivered, std::string()};
}

}  // namespace kestrova
