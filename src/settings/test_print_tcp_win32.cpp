// The test print over raw TCP with Winsock: Winsock started and cleaned up around the
// attempt, non-blocking sockets, every resolved address in turn, one 5-second deadline over
// connecting, sending and waiting for the printer to close on all of them.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <string>

#include "output/printer_close.h"
#include "settings/test_print.h"

namespace kestrova {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::milliseconds(5000);
std::atomic<std::chrono::milliseconds::rep> deadlineOverride{0};
constexpr int kConnectionReset = WSAECONNRESET;  // 10054
constexpr int kTimedOut = WSAETIMEDOUT;          // 10060
constexpr int kConnectionRefused = WSAECONNREFUSED;  // 10061

std::u16string decimal(int value)
{
    std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// Winsock for the attempt's duration, cleaned up on every path after a successful start.
struct WinsockSession {
    int startError = 0;
    WinsockSession()
    {
        WSADATA data{};
        startError = ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockSession()
    {
        if (startError == 0) ::WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
};

timeval remaining(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    return timeval{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
}

enum class Wait { Ready, TimedOut, Failed };

// Waits until the socket is writable (or, for a connect, has failed) or the deadline passes.
// On Failed, error holds the socket error.
Wait waitWritable(SOCKET socket, Clock::time_point deadline, int& error)
{
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval wait = remaining(deadline);
    const int ready = ::select(0, nullptr, &writable, &failed, &wait);
    if (ready > 0) return Wait::Ready;
    if (ready == 0) return Wait::TimedOut;
    error = ::WSAGetLastError();
    return Wait::Failed;
}

// After the whole receipt: closes the sending direction and reads away what the printer sends
// until it closes its side, so that the close is never a reset that could drop the receipt.
// A printer still open at the deadline has the receipt once it acknowledged every byte, where
// Winsock can tell. False, with lastError set, when the receipt may not have arrived.
bool endInOrder(SOCKET socket, Clock::time_point deadline, int& lastError)
{
    int error = 0;
    PrinterClose ending = ::shutdown(socket, SD_SEND) == 0
                              ? awaitPrinterClose(static_cast<PrinterSocket>(socket), deadline, error)
                              : PrinterClose::Failed;
    if (ending == PrinterClose::Failed && error == 0) error = ::WSAGetLastError();
    switch (ending) {
        case PrinterClose::Closed:
            return true;
        case PrinterClose::StillOpen:
            if (everyByteAcknowledged(static_cast<PrinterSocket>(socket), kTestReceipt.size())) return true;
            lastError = kTimedOut;
            return false;
        case PrinterClose::Failed:
            lastError = error;
            return false;
    }
    return false;
}

enum class Attempt { Sent, NextAddress, StopTrying };

// Connects to one address and sends the whole receipt from its first byte.
Attempt sendToAddress(const ADDRINFOW& address, Clock::time_point deadline, int& lastError)
{
    SOCKET socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (socket == INVALID_SOCKET) {
        lastError = ::WSAGetLastError();
        return Attempt::NextAddress;
    }
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        lastError = ::WSAGetLastError();
        ::closesocket(socket);
        return Attempt::NextAddress;
    }

    if (::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        int error = ::WSAGetLastError();
        if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS && error != WSAEALREADY) {
            lastError = error;
            ::closesocket(socket);
            return Attempt::NextAddress;
        }
        if (Clock::now() >= deadline) {
            ::closesocket(socket);
            lastError = kTimedOut;
            return Attempt::StopTrying;
        }
        switch (waitWritable(socket, deadline, error)) {
            case Wait::Ready:
                break;
            case Wait::TimedOut:
                lastError = kTimedOut;
                ::closesocket(socket);
                return Attempt::StopTrying;
            case Wait::Failed:
                lastError = error;
                ::closesocket(socket);
                return Attempt::NextAddress;
        }
        int pending = 0;
        int length = sizeof pending;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) != 0 ||
            pending != 0) {
            lastError = pending != 0 ? pending : ::WSAGetLastError();
            ::closesocket(socket);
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
        Wait wait = waitWritable(socket, deadline, error);
        if (wait != Wait::Ready) {
            lastError = wait == Wait::TimedOut ? kTimedOut : error;
            break;
        }
        const int sent = ::send(socket, kTestReceipt.data() + offset, static_cast<int>(kTestReceipt.size() - offset), 0);
        if (sent == SOCKET_ERROR) {
            error = ::WSAGetLastError();
            if (error == WSAEWOULDBLOCK) continue;
            lastError = error;
            break;
        }
        if (sent == 0) {
            lastError = kConnectionReset;
            break;
        }
        offset += static_cast<std::size_t>(sent);
    }
    const bool delivered = offset == kTestReceipt.size() && endInOrder(socket, deadline, lastError);
    ::closesocket(socket);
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
    WinsockSession winsock;
    if (winsock.startError != 0) {
        job.message = u"Could not initialize TCP networking (Winsock error " + decimal(winsock.startError) + u").";
        return;
    }

    const std::wstring host(job.printer.destination.begin(), job.printer.destination.end());
    const std::wstring service = std::to_wstring(job.printer.port);
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* addresses = nullptr;
    const int resolved = ::GetAddrInfoW(host.c_str(), service.c_str(), &hints, &addresses);
    if (resolved != 0) {
        job.message = u"Could not resolve the printer host: " + windowsErrorText(resolved) + u" (Winsock " +
                      decimal(resolved) + u").";
        return;
    }

    const auto overridden = std::chrono::milliseconds(deadlineOverride.load());
    const Clock::time_point deadline = Clock::now() + (overridden.count() > 0 ? overridden : kDeadline);
    int lastError = kConnectionRefused;
    bool sent = false;
    for (const ADDRINFOW* address = addresses; address != nullptr && !sent; address = address->ai_next) {
        const Attempt attempt = sendToAddress(*address, deadline, lastError);
        if (attempt == Attempt::Sent) sent = true;
        if (attempt == Attempt::StopTrying) break;
    }
    ::FreeAddrInfoW(addresses);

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
