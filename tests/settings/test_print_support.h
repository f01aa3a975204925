#pragma once
// Shared by the test print suites of both editions: the receipt as staff see it on paper,
// jobs for each transport, and the fixed messages.

#include <chrono>
#include <cstdint>
#include <string>

#include "settings/test_print.h"
#include "settings_test_support.h"

namespace kestrova::testing {

// The receipt spelled out byte by byte.
inline const std::string kExpectedReceipt = std::string("\x1b\x40", 2) +
                                            "KESTROVA\r\n"
                                            "TEST PRINT\r\n"
                                            "------------------------\r\n"
                                            "This is a test print.\r\n"
                                            "\r\n\r\n\r\n";
inline const std::string kSucceeded = "The ASCII test receipt was sent to the printer.";

// How long a printer peer may take to see a connection end (longer under Wine, whose peers
// run in the native peer host).
inline constexpr std::chrono::seconds kPeerDeadline{KESTROVA_EDITION_WINDOWS ? 10 : 5};

inline TestPrintJob tcpJob(const std::u16string& host, std::uint32_t port)
{
    TestPrintJob job;
    job.printer.destination = host;
    job.printer.port = port;
    job.printer.transport = PrinterTransport::Network;
    return job;
}

inline TestPrintJob spoolerJob(const std::u16string& queue)
{
    TestPrintJob job;
    job.printer.destination = queue;
    job.printer.port = 9100;
    job.printer.transport = PrinterTransport::Shared;
    return job;
}

inline std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

inline std::string tcpFailure(const std::string& text, int code)
{
    return "TCP test print failed: " + text + " (Winsock " + std::to_string(code) +
           "). Check the printer host, port, and network connection.";
}

// The failure with the system's own text for the number.
inline std::string tcpFailure(int code) { return tcpFailure(toUtf8(windowsErrorText(code)), code); }

}  // namespace kestrova::testing
