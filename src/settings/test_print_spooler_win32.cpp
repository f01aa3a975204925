// The test print through the Windows spooler: one RAW document named "Kestrova Test Print"
// on the named printer. Once the document has started, any failure aborts it, so that nothing
// half-sent stays queued. Every spooler call runs with the spooler call time-out, so a hung
// spooler ends the test print with the time-out's error (1460) instead of holding the window
// busy for ever.
#include <windows.h>

#include <memory>
#include <string>

#include "output/spooler_calls_win32.h"
#include "output/winspool_api_win32.h"
#include "settings/test_print.h"

namespace kestrova {

namespace {

wchar_t kDocumentName[] = L"Kestrova Test Print";
wchar_t kDatatype[] = L"RAW";
constexpr DWORD kWriteFault = 29;

struct Document {
    std::wstring printerName;
    const WinspoolApi* api = nullptr;  // set by the open call
    HANDLE printer = nullptr;
    bool started = false;
    bool failed = false;  // the caller reported a failure: a document still open is aborted
};

BOOL lastErrorOf(BOOL ok, DWORD& error)
{
    error = ok ? 0 : ::GetLastError();
    return ok;
}

}  // namespace

void runSpoolerTestPrint(TestPrintJob& job)
{
    const std::u16string& destination = job.printer.destination;
    std::u16string openFailure(u"Could not open Windows printer \"");
    openFailure.append(destination).append(u"\": ");
    auto document = std::make_shared<Document>();
    document->printerName.assign(destination.begin(), destination.end());
    SpoolerCalls spooler;
    DWORD error = 0;

    // Queued last on every path: runs once every earlier call has returned, hung ones included.
    auto closePrinter = [&spooler, document] {
        spooler.queue([document] {
            if (document->printer == nullptr) return;
            if (document->started && document->failed) document->api->abort(document->printer);
            document->api->closePrinter(document->printer);
            document->printer = nullptr;
        });
    };

    const bool opened = spooler.run(
        [document](DWORD& callError) {
            // The spooler is loaded here, within the call's time limit: under Wine loading it
            // asks the print scheduler for its printers, and that can hang too.
            document->api = winspoolApi(callError);
            if (document->api == nullptr) return FALSE;
            HANDLE printer = nullptr;
            const BOOL ok = document->api->openPrinter(document->printerName.data(), &printer, nullptr);
            if (ok) document->printer = printer;
            return lastErrorOf(ok, callError);
        },
        error);
    if (!opened) {
        document->failed = true;
        closePrinter();
        job.message = openFailure + windowsErrorText(static_cast<int>(error));
        return;
    }

    const bool started = spooler.run(
        [document](DWORD& callError) {
            DOC_INFO_1W info{};
            info.pDocName = kDocumentName;
            info.pOutputFile = nullptr;
            info.pDatatype = kDatatype;
            const BOOL ok = document->api->startDocument(document->printer, 1, reinterpret_cast<LPBYTE>(&info)) != 0;
            document->started = ok;
            return lastErrorOf(ok, callError);
        },
        error);
    if (!started) {
        document->failed = true;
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
    document->failed = true;
    if (error == 0) error = ::GetLastError();
    closePrinter();
    job.message = u"Windows could not send the RAW test print: " + windowsErrorText(static_cast<int>(error));
}

}  // namespace kestrova
