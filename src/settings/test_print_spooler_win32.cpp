// The test print through the Windows spooler: one RAW document named "Kestrova Test Print"
// on the named printer. Once the document has started, any failure aborts it, so that nothing
// half-sent stays queued. Every spooler call runs with the spooler call time-out, so a hung
// spooler ends the test print with the time-out's error (1460) instead of holding the window
// busy for ever.
#include <windows.h>

#include <memory>
#include <string>

#include "output/spooler_document_win32.h"
#include "settings/test_print.h"

namespace kestrova {

namespace {

wchar_t kDocumentName[] = L"Kestrova Test Print";
constexpr DWORD kWriteFault = 29;

}  // namespace

void runSpoolerTestPrint(TestPrintJob& job)
{
    const std::u16string& destination = job.printer.destination;
    std::u16string openFailure(u"Could not open Windows printer \"");
    openFailure.append(destination).append(u"\": ");
    auto document = std::make_shared<SpoolerDocument>();
    document->printerName.assign(destination.begin(), destination.end());
    SpoolerCalls spooler;
    DWORD error = 0;

    // Queued last on every path: runs once every earlier call has returned, hung ones included.
    auto closePrinter = [&spooler, &document] { queueClosePrinter(spooler, document); };

    const bool opened = openSpoolerPrinter(spooler, document, error);
    if (!opened) {
        document->abandoned = true;
        closePrinter();
        job.message = openFailure + windowsErrorText(static_cast<int>(error));
        return;
    }

    const bool started = startRawDocument(spooler, document, kDocumentName, error);
    if (!started) {
        document->abandoned = true;
        closePrinter();
        job.message = u"Could not start a RAW test-print job: " + windowsErrorText(static_cast<int>(error));
        return;
    }

    bool ok = spooler.run(
        [document](DWORD& callError) { return lastErrorOf(document->api->startPage(document->printer), callError); }, error);
    if (ok) {
        ok = spooler.run(
            [document](DWORD& callError) {
                std::size_t offset = 0;
                while (offset < kTestReceipt.size()) {
                    const DWORD offered = static_cast<DWORD>(kTestReceipt.size() - offset);
                    DWORD written = 0;
                    if (!document->api->write(document->printer, const_cast<char*>(kTestReceipt.data()) + offset, offered,
                                        &written)) {
                        callError = ::GetLastError();
                        return FALSE;
                    }
                    if (written == 0 || written > offered) {
                        callError = kWriteFault;
                        return FALSE;
                    }
                    offset += written;
                }
                callError = 0;
                return TRUE;
            },
            error);
    }
    if (ok) {
        ok = spooler.run(
                 [document](DWORD& callError) { return lastErrorOf(document->api->endPage(document->printer), callError); },
                 error) &&
             spooler.run(
                 [document](DWORD& callError) { return lastErrorOf(document->api->endDocument(document->printer), callError); },
                 error);
    }
    if (ok) {
        closePrinter();
        job.succeeded = true;
        job.message = kTestPrintSucceeded;
        return;
    }

    // Failure after the document started: aborted (after any hung call), then closed.
    document->abandoned = true;
    if (error == 0) error = ::GetLastError();
    closePrinter();
    job.message = u"Windows could not send the RAW test print: " + windowsErrorText(static_cast<int>(error));
}

}  // namespace kestrova
