// One spooler transfer in a process of its own, for the spooler suites under Wine: Wine's
// spooler reads CUPS_SERVER when a process starts, so each transfer to a private scheduler
// runs in a child started with it set. Prints two lines: the result and the message.
//
//   kestrova_spool_once receipt <printer> <receipt size> <call time-out ms>
//       sendRawSpooler with receiptOf(size); prints the DeliveryOutcome's value.
//   kestrova_spool_once test-print <printer> <call time-out ms>
//       the test print's spooler path; prints 1 when it succeeded, else 0.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "output/receipt_transport.h"
#include "output/spooler_calls_win32.h"
#include "receipt_bytes.h"
#include "service/json.h"
#include "settings/test_print.h"

int main(int argc, char** argv)
{
    using namespace kestrova;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc < 4 || (mode != "receipt" && mode != "test-print") || (mode == "receipt" && argc < 5)) {
        std::fprintf(stderr, "usage: kestrova_spool_once receipt|test-print PRINTER [SIZE] TIMEOUT_MS\n");
        return 2;
    }
    const std::u16string printer = utf8ToUtf16(argv[2]);
    setSpoolerCallTimeout(std::chrono::milliseconds(std::atol(argv[argc - 1])));
    std::string result;
    std::string message;
    if (mode == "receipt") {
        const auto [outcome, text] = sendRawSpooler(printer, test::receiptOf(std::strtoull(argv[3], nullptr, 10)));
        result = std::to_string(static_cast<int>(outcome));
        message = text;
    } else {
        TestPrintJob job;
        job.printer.destination = printer;
        job.printer.port = 9100;
        job.printer.transport = PrinterTransport::Shared;
        runTestPrint(job);
        result.assign(1, job.succeeded ? '1' : '0');
        message = utf16ToUtf8(job.message);
    }
    std::printf("%s\n%s\n", result.c_str(), message.c_str());
    std::fflush(stdout);
    // A spooler call that hung is left to its helper thread, which may hold the loader lock
    // (Wine's spooler asks the scheduler while it loads): end without the DLLs' detach.
    ::TerminateProcess(::GetCurrentProcess(), 0);
    return 0;
}
