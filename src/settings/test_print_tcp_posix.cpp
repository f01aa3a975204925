// The test print over raw TCP: non-blocking sockets, every resolved address in turn, one
// 5-second deadline over connecting, sending and waiting for the printer to close on all of
// them. Error numbers are the Winsock ones, so that the messages read the same in every
// edition.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#include "output/printer_close.h"
#include "platform/error_text.h"
#include "service/json.h"
#include "settings/test_print.h"

namespace kestrova {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::milliseconds(5000);
std::atomic<std::chrono::milliseconds::rep> deadlineOverride{0};
constexpr int kWouldBlock = 10035;
constexpr int kInProgress = 10036;
constexpr int kAlready = 10037;
constexpr int kConnectionReset = 10054;
constexpr int kTimedOut = 10060;
constexpr int kConnectionRefused = 10061;

std::u16string decimal(int value)
{
    std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// The Winsock number of a resolver failure (the resolver's codes are those numbers there).
int resolverErrorNumber(int gaiCode, int systemErrno)
{
    switch (gaiCode) {
        case EAI_NONAME:
            return 11001;  // host not found
        case EAI_AGAIN:
            return 11002;  // try again
        case EAI_FAIL:
            return 11003;  // non-recoverable
#ifdef EAI_NODATA
        case EAI_NODATA:
            return 11004;  // no address of the wanted kind
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
            return 11004;
#endif
        case EAI_SERVICE:
            return 10109;
        case EAI_FAMILY:
            return 10047;
        case EAI_SOCKTYPE:
            return 10044;
        case EAI_BADFLAGS:
            return 10022;
        case EAI_MEMORY:
            return 8;
        case EAI_SYSTEM:
            return windowsErrorNumber(systemErrno);
        default:
            return gaiCode;
    }
}

// Milliseconds left until the deadline, rounded up; 0 once it has passed.
int remainingMilliseconds(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

enum class Wait { Ready, TimedOut, Failed };

// Waits until the socket is writable or the deadline passes. On Failed, error holds the
// socket error.
Wait waitWritable(int fd, Clock::time_point deadline, int& error)
{
    for (;;) {
        pollfd entry{fd, POLLOUT, 0};
        int ready = poll(&entry, 1, remainingMilliseconds(deadline));
        if (ready > 0) return Wait::Ready;
        if (ready == 0) return Wait::TimedOut;
        if (errno == EINTR) continue;
        error = windowsErrorNumber(errno);
        return Wait::Failed;
    }
}

// After the whole receipt: closes the sending direction and reads away what the printer sends
// until it closes its side, so that the close is never a reset that could drop the receipt.
// A printer still open at the deadline has the receipt once it acknowledged every byte. False,
// with lastError set, when the receipt may not have arrived.
bool endInOrder(int fd, Clock::time_point deadline, int& lastError)
{
    int error = 0;
    PrinterClose ending = shutdown(fd, SHUT_WR) == 0 ? awaitPrinterClose(fd, deadline, error) : PrinterClose::Failed;
    if (ending == PrinterClose::Failed && error == 0) error = errno;
    switch (ending) {
        case PrinterClose::Closed:
            return true;
        case PrinterClose::StillOpen:
            if (everyByteAcknowledged(fd, kTestReceipt.size())) return true;
            lastError = kTimedOut;
            return false;
        case PrinterClose::Failed:
            lastError = windowsErrorNumber(error);
            return false;
    }
    return false;
}

enum class Attempt { Sent, NextAddress, StopTrying };

// Connects to one address and sends the whole receipt from its first byte.
Attempt sendToAddress(const addrinfo& address, Clock::time_point deadline, int& lastError)
{
    int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        lastError = windowsErrorNumber(errno);
        return Attempt::NextAddress;
    }

    if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        int error = errno == EINTR ? kInProgress : windowsErrorNumber(errno);
        if (error != kWouldBlock && error != kInProgress && error != kAlready) {
            lastError = error;
            close(fd);
            return Attempt::NextAddress;
        }
        if (Clock::now() >= deadline) {
            close(fd);
            lastError = kTimedOut;
            return Attempt::StopTrying;
        }
        switch (waitWritable(fd, deadline, error)) {
            case Wait::Ready:
                break;
            case Wait::TimedOut:
                lastError = kTimedOut;
                close(fd);
                return Attempt::StopTrying;
            case Wait::Failed:
                lastError = error;
                close(fd);
                return Attempt::NextAddress;
        }
        int pending = 0;
        socklen_t length = sizeof pending;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) {
            lastError = windowsErrorNumber(pending != 0 ? pending : errno);
            close(fd);
            return Attempt::NextAddress;
        }
    }

    std::size_t offset = 0;
    while (offset < kTestReceipt.size()) {
        if (Clock::now() >= deadline) {
            lastError = kTimedOut;
            break;
        }
        int error = 0;
        Wait wait = waitWritable(fd, deadline, error);
        if (wait != Wait::Ready) {
            lastError = wait == Wait::TimedOut ? kTimedOut : error;
            break;
        }
        ssize_t sent = send(fd, kTestReceipt.data() + offset, kTestReceipt.size() - offset, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR || windowsErrorNumber(errno) == kWouldBlock) continue;
            lastError = windowsErrorNumber(errno);
            break;
        }
        if (sent == 0) {
            lastError = kConnectionReset;
            break;
        }
        offset += static_cast<std::size_t>(sent);
    }
    const bool delivered = offset == kTestReceipt.size() && endInOrder(fd, deadline, lastError);
    close(fd);
    if (delivered) return Attempt::Sent;
    if (Clock::now() >= deadline) {
        lastError = kTimedOut;
        return Attempt::StopTrying;
    }
    return Attempt::NextAddress;
}

}  // namespace

void runTcpTestPrint(TestPrintJob& job)
{
    // A host that is not valid UTF-16 cannot name anything the resolver knows.
    std::string host = utf16ToUtf8(job.printer.destination);
    std::string service = std::to_string(job.printer.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* addresses = nullptr;
    int resolved = host.empty() ? EAI_NONAME : getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
    if (resolved != 0) {
        int systemErrno = errno;
        int code = resolverErrorNumber(resolved, systemErrno);
        std::string text = resolved == EAI_SYSTEM ? systemErrorText(systemErrno) : resolverErrorText(resolved);
        std::u16string wideText = utf8ToUtf16(text);
        if (wideText.empty()) wideText = u"Unknown Windows error.";
        job.message = u"Could not resolve the printer host: " + wideText + u" (Winsock " + decimal(code) + u").";
        return;
    }

    const auto overridden = std::chrono::milliseconds(deadlineOverride.load());
    const Clock::time_point deadline = Clock::now() + (overridden.count() > 0 ? overridden : kDeadline);
    int lastError = kConnectionRefused;
    bool sent = false;
    for (const addrinfo* address = addresses; address != nullptr && !sent; address = address->ai_next) {
        Attempt attempt = sendToAddress(*address, deadline, lastError);
        if (attempt == Attempt::Sent) sent = true;
        if (attempt == Attempt::StopTrying) break;
    }
    freeaddrinfo(addresses);

    if (sent) {
        job.succeeded = true;
        job.message = kTestPrintSucceeded;
        return;
    }
    job.message = u"TCP test print failed: " + windowsErrorText(lastError) + u" (Winsock " + decimal(lastError) +
                  u"). Check the printer host, port, and network connection.";
}

void setTestPrintTcpDeadline(std::chrono::milliseconds deadline) { deadlineOverride = deadline.count(); }

}  // namespace kestrova
