// The end of a raw printer connection over Winsock. Winsock has no count of unacknowledged
// send-queue bytes like SIOCOUTQ; SIO_TCP_INFO (Windows 10, version 1703 and later) reports
// the bytes in flight and the bytes sent, which together tell whether the printer's system
// acknowledged the whole receipt. Where the query is not available the answer is "cannot
// tell", and a printer that neither closes nor resets is then not reported as delivered.

#include <winsock2.h>
#include <ws2tcpip.h>

#include "output/printer_close.h"

namespace kestrova {

namespace {

// SIO_TCP_INFO and its version-0 answer, spelled out here because the system headers offer
// them only to builds that target Windows 10 version 1703 and later.
constexpr DWORD kTcpInfoControl = 0xD8000027;  // _WSAIORW(IOC_VENDOR, 39)

struct TcpInfoVersion0 {
    int state;
    ULONG mss;
    ULONG64 connectionTimeMs;
    BOOLEAN timestampsEnabled;
    ULONG rttUs;
    ULONG minRttUs;
    ULONG bytesInFlight;
    ULONG cwnd;
    ULONG sndWnd;
    ULONG rcvWnd;
    ULONG rcvBuf;
    ULONG64 bytesOut;
    ULONG64 bytesIn;
    ULONG bytesReordered;
    ULONG bytesRetrans;
    ULONG fastRetrans;
    ULONG dupAcksIn;
    ULONG timeoutEpisodes;
    UCHAR synRetrans;
};

}  // namespace

// Winsock tells a printer's orderly close from a reset in the FD_CLOSE network event (its
// error code is 0 only for an orderly close); a receive that returns 0 alone does not prove
// it everywhere (under Wine a reset that arrives after the half-close reads as 0). So the
// close counts as orderly only once FD_CLOSE came without an error, or once a receive returned
// 0 and the deadline passed without FD_CLOSE saying otherwise.
PrinterClose awaitPrinterClose(PrinterSocket handle, std::chrono::steady_clock::time_point deadline, int& error)
{
    const SOCKET socket = static_cast<SOCKET>(handle);
    error = 0;
    WSAEVENT event = ::WSACreateEvent();
    if (event == WSA_INVALID_EVENT) {
        error = ::WSAGetLastError();
        return PrinterClose::Failed;
    }
    // The event selection also makes the socket non-blocking; it is only read and closed after.
    if (::WSAEventSelect(socket, event, FD_READ | FD_CLOSE) != 0) {
        error = ::WSAGetLastError();
        ::WSACloseEvent(event);
        return PrinterClose::Failed;
    }
    char discarded[4096];
    bool endOfStream = false;
    PrinterClose result = PrinterClose::StillOpen;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            result = endOfStream ? PrinterClose::Closed : PrinterClose::StillOpen;
            break;
        }
        const DWORD waited = ::WSAWaitForMultipleEvents(1, &event, FALSE, static_cast<DWORD>(left), FALSE);
        if (waited == WSA_WAIT_TIMEOUT) continue;  // the deadline check above ends the wait
        if (waited == WSA_WAIT_FAILED) {
            error = ::WSAGetLastError();
            result = PrinterClose::Failed;
            break;
        }
        WSANETWORKEVENTS events{};
        if (::WSAEnumNetworkEvents(socket, event, &events) != 0) {
            error = ::WSAGetLastError();
            result = PrinterClose::Failed;
            break;
        }
        // Whatever the printer sent is read away, also what came just before its close.
        bool failed = false;
        for (;;) {
            const int got = ::recv(socket, discarded, sizeof discarded, 0);
            if (got > 0) continue;
            if (got == 0) {
                endOfStream = true;
                break;
            }
            const int code = ::WSAGetLastError();
            if (code != WSAEWOULDBLOCK) {
                error = code;
                failed = true;
            }
            break;
        }
        if (failed) {
            result = PrinterClose::Failed;
            break;
        }
        if ((events.lNetworkEvents & FD_CLOSE) != 0) {
            error = events.iErrorCode[FD_CLOSE_BIT];
            result = error == 0 ? PrinterClose::Closed : PrinterClose::Failed;
            break;
        }
    }
    ::WSAEventSelect(socket, nullptr, 0);
    ::WSACloseEvent(event);
    return result;
}

bool everyByteAcknowledged(PrinterSocket handle, std::uint64_t handedOver)
{
    DWORD version = 0;
    TcpInfoVersion0 info{};
    DWORD returned = 0;
    if (::WSAIoctl(static_cast<SOCKET>(handle), kTcpInfoControl, &version, sizeof version, &info, sizeof info,
                   &returned, nullptr, nullptr) != 0 ||
        returned < sizeof info) {
        return false;  // cannot tell
    }
    // Bytes still queued here have not been sent yet; those sent and not acknowledged are in
    // flight. Retransmissions are counted in the bytes sent, so they are left out.
    const ULONG64 sentOnce = info.bytesOut >= info.bytesRetrans ? info.bytesOut - info.bytesRetrans : 0;
    return info.bytesInFlight == 0 && sentOnce >= handedOver;
}

}  // namespace kestrova
