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

PrinterClose awaitPrinterClose(PrinterSocket handle, std::chrono::steady_clock::time_point deadline, int& error)
{
    const SOCKET socket = static_cast<SOCKET>(handle);
    error = 0;
    char discarded[4096];
    for (;;) {
        // Wait until something can be read (data, the printer's close or a reset) or the
        // deadline passes; the socket stays blocking, so recv is only called when ready.
        const auto left =
            std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return PrinterClose::StillOpen;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket, &readable);
        timeval wait{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
        const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
        if (ready == SOCKET_ERROR) {
            error = WSAGetLastError();
            return PrinterClose::Failed;
        }
        if (ready == 0) continue;  // the deadline check above ends the wait
        const int got = ::recv(socket, discarded, sizeof discarded, 0);
        if (got == 0) return PrinterClose::Closed;
        if (got == SOCKET_ERROR) {
            error = WSAGetLastError();
            return PrinterClose::Failed;
        }
    }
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
