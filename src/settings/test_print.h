#pragma once
// The test print of the printer settings window: one fixed receipt sent to the printer that
// the form describes, over raw TCP or as a RAW spooler document, on a thread of its own. It
// does not touch the saved list, the settings file or the print job service.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "settings/printer_settings_file.h"

namespace kestrova {

// ESC @ (printer initialisation) and a few lines of ASCII; no cut command, no terminator.
inline constexpr std::string_view kTestReceipt =
    "\x1B"
    "@KESTROVA\r\nTEST PRINT\r\n------------------------\r\nThis is a test print.\r\n\r\n\r\n\r\n";

inline constexpr char16_t kTestPrintSucceeded[] = u"The ASCII test receipt was sent to the printer.";

// One test print. The window fills printer (destination, transport and, for TCP, the port);
// the worker fills succeeded and message.
struct TestPrintJob {
    SavedPrinter printer;
    bool succeeded = false;
    std::u16string message;  // shown to the user as it is
};

// Sends the receipt once, synchronously, and fills the job's result. TCP: every resolved
// address in turn, all within one 5-second deadline that also bounds the wait for the
// printer to close its side after the receipt. Shared: a RAW document named
// "Kestrova Test Print" on the named queue, cancelled when it fails after it was created.
void runTestPrint(TestPrintJob& job);
void runTcpTestPrint(TestPrintJob& job);
void runSpoolerTestPrint(TestPrintJob& job);

// Test seam: the TCP test print's one deadline (5 seconds); zero restores it.
void setTestPrintTcpDeadline(std::chrono::milliseconds deadline);

// Receives the finished job on the worker thread and owns it from then on.
using TestPrintReport = std::function<void(std::unique_ptr<TestPrintJob> job)>;

// Runs the job on a new detached thread, which calls report when it is done. When the thread
// cannot be started, returns false with errorCode set and leaves the job with the caller.
bool startTestPrintWorker(std::unique_ptr<TestPrintJob>& job, TestPrintReport report, int& errorCode);

// Workers started and not yet finished with their report.
int runningTestPrints();

}  // namespace kestrova
