#pragma once
// The end of a raw connection to a receipt printer. Many printers send status bytes of their
// own while they receive. Closing a socket with such bytes unread makes the system reset the
// connection and drop whatever of the receipt is still queued for sending, so after the last
// byte and the half-close the sender reads and discards until the printer closes its side.

#include <chrono>
#include <cstdint>

namespace kestrova {

enum class PrinterClose {
    Closed,     // the printer closed its side in order: it has read everything
    StillOpen,  // the deadline passed first; nothing failed
    Failed,     // the connection was reset or failed; error holds the errno value
};

// A connected socket: a descriptor (POSIX) or a SOCKET (Winsock).
using PrinterSocket = std::intptr_t;

// Reads and discards what the printer sends on the connected socket until it closes its
// side, the connection fails, or the deadline passes. Call it after shutting down the sending
// direction. error holds the errno value (POSIX) or the Winsock error.
PrinterClose awaitPrinterClose(PrinterSocket socket, std::chrono::steady_clock::time_point deadline, int& error);

// True when the printer's system has acknowledged every byte written to the socket
// (handedOver bytes in all), so that nothing of the receipt waits in this side's send queue.
// False as well when the system cannot tell.
bool everyByteAcknowledged(PrinterSocket socket, std::uint64_t handedOver);

}  // namespace kestrova
