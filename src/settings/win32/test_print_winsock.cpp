// The test print over raw TCP with Winsock: non-blocking sockets, every resolved address in
// turn, one 5-second deadline over connecting and sending on all of them. After the last
// byte the sending side is shut down and whatever the printer sends is read until it closes
// its side (or the deadline passes), so that closing never resets a connection with part of
// the receipt still queued.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <string>

#include "settings/test_print.h"

namespace kestrova {

namespace {

using Clock = std::chrono::steady_clock;

// Total time allowed across all addresses. setTestPrintTcpDeadline can replace it with any
// positive value.
constexpr auto kDeadline = std::chrono::milliseconds(5000);
// Winsock codes reported when the code itself decides the failure: a zero-byte send counts as a
// reset, and a passed deadline as a time-out.
constexpr int kConnectionReset = 10054;
constexpr int kTimedOut = 10060;
constexpr int kConnectionRefused = 10061;

// Milliseconds from setTestPrintTcpDeadline; zero or less means kDeadline. It is atomic so a value
// stored on one thread is read whole on another.
std::atomic<long long> deadlineOverride{0};

// to_string produces ASCII digits only, so each char maps to one UTF-16 unit.
std::u16string decimal(int value)
{
    std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

enum class Wait { Ready, TimedOut, Failed };

// Waits until the socket is writable (or readable) or the deadline passes; a failed wait
// leaves the socket error in error.
Wait waitFor(SOCKET socket, bool writable, Clock::time_point deadline, int& error)
{
    // Remaining time is clamped at zero, so a passed deadline makes select poll once. For example,
    // 2500 ms left gives a timeval of {2, 500000}.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(socket, &failed);
    timeval timeout{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
    // Winsock ignores the first argument of select. The socket goes in the write set for connect
    // and send waits and in the read set otherwise; the exception set is always watched.
    int ready = select(0, writable ? nullptr : &set, writable ? &set : nullptr, &failed, &timeout);
    if (ready == SOCKET_ERROR) {
        error = WSAGetLastError();
        return Wait::Failed;
    }
    if (ready == 0) return Wait::TimedOut;
    // A failed non-blocking connect is reported in the exception set; SO_ERROR tells why.
    return FD_ISSET(socket, &set) || FD_ISSET(socket, &failed) ? Wait::Ready : Wait::TimedOut;
}

// Half-closes and reads until the printer closes its side. False with lastError set when the
// connection failed; a printer still open at the deadline has been handed every byte.
bool endInOrder(SOCKET socket, Clock::time_point deadline, int& lastError)
{
    // Shutting down the send side tells the printer that no more data follows, while receiving
    // stays open.
    if (shutdown(socket, SD_SEND) == SOCKET_ERROR) {
        lastError = WSAGetLastError();
        return false;
    }
    char discard[512];
    for (;;) {
        int error = 0;
        Wait wait = waitFor(socket, false, deadline, error);
        if (wait == Wait::TimedOut) return true;
        if (wait == Wait::Failed) {
            lastError = error;
            return false;
        }
        // Incoming bytes are discarded; only the end of the stream, a zero return, matters.
        int got = recv(socket, discard, sizeof discard, 0);
        if (got == 0) return true;
        if (got == SOCKET_ERROR) {
            int error = WSAGetLastError();
            // A readable report can still give WSAEWOULDBLOCK, which goes back to waiting under
            // the same deadline.
            if (error == WSAEWOULDBLOCK) continue;
            lastError = error;
            return false;
        }
    }
}

// Sent ends the address loop. NextAddress moves on under the same deadline. StopTrying ends the
// loop because the shared deadline has run out.
enum class Attempt { Sent, NextAddress, StopTrying };

Attempt sendToAddress(const ADDRINFOW& address, Clock::time_point deadline, int& lastError)
{
    // Each address gets its own socket, built from that entry's family, type and protocol. A
    // failure before connecting is kept in lastError, and the next address is tried.
    SOCKET socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (socket == INVALID_SOCKET) {
        lastError = WSAGetLastError();
        return Attempt::NextAddress;
    }
    u_long nonBlocking = 1;
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) == SOCKET_ERROR) {
        lastError = WSAGetLastError();
        closesocket(socket);
        return Attempt::NextAddress;
    }
    // A non-blocking connect normally fails with WSAEWOULDBLOCK and completes later. An immediate
    // success skips the wait and goes straight to sending.
    if (connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) == SOCKET_ERROR) {
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS && error != WSAEALREADY) {
            lastError = error;
            closesocket(socket);
            return Attempt::NextAddress;
        }
        if (Clock::now() >= deadline) {
            closesocket(socket);
            lastError = kTimedOut;
            return Attempt::StopTrying;
        }
        switch (waitFor(socket, true, deadline, error)) {
            case Wait::Ready:
                break;
            case Wait::TimedOut:
                lastError = kTimedOut;
                closesocket(socket);
                return Attempt::StopTrying;
            case Wait::Failed:
                lastError = error;
                closesocket(socket);
                return Attempt::NextAddress;
        }
        int pending = 0;
        int length = sizeof pending;
        // Becoming writable or flagged does not mean the connect worked; SO_ERROR holds its
        // result. A non-zero value, or a failing getsockopt, moves on to the next address.
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) == SOCKET_ERROR ||
            pending != 0) {
            lastError = pending != 0 ? pending : WSAGetLastError();
            closesocket(socket);
            return Attempt::NextAddress;
        }
    }

    std::size_t offset = 0;
    // send may take less than offered, and offset advances by what it took. For example, 1000
    // bytes taken from a 1500-byte receipt leaves 500 for the next round.
    while (offset < kTestReceipt.size()) {
        if (Clock::now() >= deadline) {
            lastError = kTimedOut;
            break;
        }
        int error = 0;
        Wait wait = waitFor(socket, true, deadline, error);
        if (wait != Wait::Ready) {
            lastError = wait == Wait::TimedOut ? kTimedOut : error;
            break;
        }
        int sent = send(socket, kTestReceipt.data() + offset, static_cast<int>(kTestReceipt.size() - offset), 0);
        if (sent == SOCKET_ERROR) {
            error = WSAGetLastError();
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
    // The half-close and drain run only after every byte has been sent; a partly sent receipt goes
    // straight to closesocket.
    const bool delivered = offset == kTestReceipt.size() && endInOrder(socket, deadline, lastError);
    closesocket(socket);
    if (delivered) return Attempt::Sent;
    // A failure found after the deadline reports a time-out and stops, rather than handing the
    // remaining addresses no time.
    if (Clock::now() >= deadline) {
        lastError = kTimedOut;
        return Attempt::StopTrying;
    }
    return Attempt::NextAddress;
}

}  // namespace

void runTcpTestPrint(TestPrintJob& job)
{
    // Winsock is started and ended on each run, so every return after a successful WSAStartup
    // calls WSACleanup.
    WSADATA data;
    int started = WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) {
        job.message = u"Could not initialize TCP networking (Winsock error " + decimal(started) + u").";
        return;
    }
    std::wstring host(job.printer.destination.begin(), job.printer.destination.end());
    std::wstring service = std::to_wstring(job.printer.port);
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* addresses = nullptr;
    // The port goes in as a decimal service string. AF_UNSPEC lets both IPv4 and IPv6 results
    // through, and they are tried in the order returned.
    int resolved = GetAddrInfoW(host.c_str(), service.c_str(), &hints, &addresses);
    if (resolved != 0) {
        job.message = u"Could not resolve the printer host: " + windowsErrorText(resolved) + u" (Winsock " +
                      decimal(resolved) + u").";
        WSACleanup();
        return;
    }

    const auto overridden = std::chrono::milliseconds(deadlineOverride.load());
    // The deadline is fixed once here and shared by every address attempt.
    const Clock::time_point deadline = Clock::now() + (overridden.count() > 0 ? overridden : kDeadline);
    // Starts as connection refused, so a reason exists even if no attempt records one.
    int lastError = kConnectionRefused;
    bool sent = false;
    for (const ADDRINFOW* address = addresses; address != nullptr && !sent; address = address->ai_next) {
        Attempt attempt = sendToAddress(*address, deadline, lastError);
        if (attempt == Attempt::Sent) sent = true;
        if (attempt == Attempt::StopTrying) break;
    }
    FreeAddrInfoW(addresses);
    WSACleanup();

    if (sent) {
        job.succeeded = true;
        job.message = kTestPrintSucceeded;
        return;
    }
    job.message = u"TCP test print failed: " + windowsErrorText(lastError) + u" (Winsock " + decimal(lastError) +
                  u"). Check the printer host, port, and network connection.";
}

// Stores the count as given; zero or a negative value makes later runs use kDeadline.
void setTestPrintTcpDeadline(std::chrono::milliseconds deadline) { deadlineOverride = deadline.count(); }

}  // namespace kestrova
