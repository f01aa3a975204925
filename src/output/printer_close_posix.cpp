/*
 * Linux edition. The close wait reads without blocking and polls only after a read found nothing.
 * The acknowledgement check asks the kernel how many sent bytes are still unacknowledged
 * (SIOCOUTQ) and ignores the handed-over count.
 */
#include "output/printer_close.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include <linux/sockios.h>

namespace kestrova {

PrinterClose awaitPrinterClose(PrinterSocket socket, std::chrono::steady_clock::time_point deadline, int& error)
{
    const int fd = static_cast<int>(socket);
    error = 0;
    char discarded[4096];
    for (;;) {
        // MSG_DONTWAIT keeps every read non-blocking whatever mode the socket is in. A return of 0
        // is the printer's orderly close.
        const ssize_t got = ::recv(fd, discarded, sizeof discarded, MSG_DONTWAIT);
        if (got == 0) return PrinterClose::Closed;
        if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            error = errno;
            return PrinterClose::Failed;
        }
        // Checked after every read, so that a printer that keeps talking cannot hold the sender.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // The remaining time is rounded up, so 0.3 ms left becomes a 1 ms poll rather than a busy
        // 0 ms one.
        if (left <= 0) return PrinterClose::StillOpen;
        if (got > 0) continue;
        pollfd readable{fd, POLLIN, 0};
        // A poll interrupted by a signal just loops back to another read.
        if (::poll(&readable, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            error = errno;
            return PrinterClose::Failed;
        }
    }
}

bool everyByteAcknowledged(PrinterSocket socket, std::uint64_t)
{
    const int fd = static_cast<int>(socket);
    int unacknowledged = 0;
    // A failing ioctl counts as cannot tell and returns false.
    return ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
}

}  // namespace kestrova
