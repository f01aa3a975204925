// The broker reachability probe over POSIX sockets: one non-blocking connect per resolved
// address under a shared deadline, errors in the Windows numbering.

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/error_text.h"
#include "service/broker_probe.h"
#include "service/printer_service.h"

namespace kestrova {
namespace {

// Closes a socket descriptor on every path.
struct SocketGuard {
    // -1 marks no socket, so the guard closes only a descriptor that socket() returned.
    int fd = -1;
    ~SocketGuard()
    {
        if (fd >= 0) ::close(fd);
    }
};

// One non-blocking connect attempt bounded by the shared deadline; 0 when connected,
// otherwise the Windows-numbered error.
int tryConnect(const addrinfo* ai, std::chrono::steady_clock::time_point deadline)
{
    SocketGuard sock;
    sock.fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (sock.fd < 0) return windowsErrorNumber(errno);
    int flags = ::fcntl(sock.fd, F_GETFL, 0);
    // Non-blocking mode makes connect return at once, so the wait can be bounded by poll against
    // the deadline.
    if (flags < 0 || ::fcntl(sock.fd, F_SETFL, flags | O_NONBLOCK) < 0) return windowsErrorNumber(errno);
    if (::connect(sock.fd, ai->ai_addr, ai->ai_addrlen) == 0) return 0;
    int err = errno;
    // Errors go through windowsErrorNumber so both editions report alike; 10060 below is the
    // Winsock timed-out number.
    if (err != EINPROGRESS && err != EWOULDBLOCK) return windowsErrorNumber(err);
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return 10060;
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd pfd{sock.fd, POLLOUT, 0};
    // The wait is the time left to the shared deadline in whole milliseconds; with under 1 ms left
    // it rounds to 0, so poll returns at once and counts as a timeout.
    int ready = ::poll(&pfd, 1, static_cast<int>(remaining));
    if (ready == 0) return 10060;
    if (ready < 0) return windowsErrorNumber(errno);
    int soError = 0;
    socklen_t len = sizeof(soError);
    // Writability only says the attempt finished; SO_ERROR tells whether it connected or failed.
    if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return windowsErrorNumber(errno);
    return soError == 0 ? 0 : windowsErrorNumber(soError);
}

}  // namespace

std::string PrinterService::probeBrokerPort(const std::string& host, std::uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) return "Print job service DNS failed (" + std::to_string(rc) + ").";

    // One 4-second budget covers all addresses: a first address that never answers uses it all,
    // and later ones then time out at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(4000);
    int lastError = 0;
    bool connected = false;
    // Addresses are tried in resolver order until one connects; lastError keeps the error of the
    // last one tried.
    for (const addrinfo* ai = found; ai && !connected; ai = ai->ai_next) {
        lastError = tryConnect(ai, deadline);
        connected = lastError == 0;
    }
    ::freeaddrinfo(found);
    if (connected) return kBrokerProbeWorks;
    return "Print job service TCP/443 failed (WSA " + std::to_string(lastError) + ").";
}

}  // namespace kestrova
