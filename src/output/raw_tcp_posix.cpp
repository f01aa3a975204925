// Raw TCP to a network receipt printer: connect to the first address that answers, write the
// receipt, close the sending direction, and wait for the printer to close its own. What the
// printer sends is read only to be discarded; there is no acknowledgement.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>

#include "output/printer_close.h"
#include "output/raw_tcp_timeouts.h"
#include "output/receipt_transport.h"

namespace kestrova {

namespace {

constexpr std::size_t kLargestWrite = 1048576;

timeval asTimeval(std::chrono::milliseconds duration)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(duration - seconds);
    return timeval{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>(micros.count())};
}

// Owns one socket descriptor; closes it (without a shutdown) unless released earlier.
class Socket {
public:
    explicit Socket(int descriptor) : fd(descriptor) {}
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    void close()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int release()
    {
        const int owned = fd;
        fd = -1;
        return owned;
    }

private:
    int fd;
};

class AddressList {
public:
    AddressList() = default;
    ~AddressList()
    {
        if (list != nullptr) ::freeaddrinfo(list);
    }
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;

    addrinfo** out() { return &list; }
    const addrinfo* first() const { return list; }

private:
    addrinfo* list = nullptr;
};

bool setBlocking(int fd, bool blocking)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

// Waits for a non-blocking connect to finish; true when it succeeded within the wait.
bool finishConnect(int fd, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd writable{fd, POLLOUT, 0};
        const int ready = ::poll(&writable, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        break;
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return false;
    return pending == 0;
}

// A blocking socket connected to this address, or -1.
int connectTo(const addrinfo& address, const RawTcpTimeouts& timeouts)
{
    Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol));
    if (!socket.valid()) return -1;

    const timeval receiveTimeout = asTimeval(timeouts.receive);
    const timeval sendTimeout = asTimeval(timeouts.send);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

    if (!setBlocking(socket.get(), false)) return -1;
    if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) != 0) {
        // A non-blocking connect reports EINPROGRESS; one interrupted by a signal goes on in
        // the background all the same.
        if (errno != EINPROGRESS && errno != EINTR) return -1;
        if (!finishConnect(socket.get(), timeouts.connect)) return -1;
    }
    if (!setBlocking(socket.get(), true)) return -1;
    return socket.release();
}

}  // namespace

std::pair<DeliveryOutcome, std::string> sendRawTcp(const std::string& host, std::uint16_t port,
                                                   const std::string& receipt)
{
    if (host.empty() || receipt.empty()) {
        return {DeliveryOutcome::NotSent, "The network printer host or print data is empty."};
    }
    // POSIX sockets need no per-process start-up, so the start-up failure of the Windows
    // edition ("Windows could not initialize TCP printing.") cannot happen here.

    addrinfo hints{};
    hints.ai_flags = 0;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    AddressList addresses;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, addresses.out()) != 0) {
        return {DeliveryOutcome::NotSent, "Could not resolve the network printer host."};
    }

    const RawTcpTimeouts timeouts = rawTcpTimeouts();
    int connected = -1;
    for (const addrinfo* address = addresses.first(); address != nullptr && connected < 0; address = address->ai_next) {
        connected = connectTo(*address, timeouts);
    }
    Socket socket(connected);
    if (!socket.valid()) return {DeliveryOutcome::NotSent, "Could not connect to the network printer."};

    const char* data = receipt.data();
    std::size_t left = receipt.size();
    while (left > 0) {
        const std::size_t piece = std::min(left, kLargestWrite);
        // MSG_NOSIGNAL: a printer that reset the connection must not end the process by SIGPIPE.
        const ssize_t sent = ::send(socket.get(), data, piece, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) {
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
    PrinterClose ending = ::shutdown(socket.get(), SHUT_WR) == 0 ? awaitPrinterClose(socket.get(), deadline, error)
                                                                 : PrinterClose::Failed;
    // A printer that keeps its side open has the receipt once its system acknowledged every
    // byte and nothing was reset; a tail still unacknowledged may or may not get there.
    if (ending == PrinterClose::StillOpen && !everyByteAcknowledged(socket.get(), receipt.size())) ending = PrinterClose::Failed;
    socket.close();
    if (ending == PrinterClose::Failed) {
        return {DeliveryOutcome::MaybeSent, "The network printer connection failed while sending the receipt."};
    }
    return {DeliveryOutcome::Delivered, std::string()};
}

}  // namespace kestrova
