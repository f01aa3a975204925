/*
 * Wraps the open, start and close steps of a RAW spooler document as SpoolerCalls work. Each
 * lambda captures the shared SpoolerDocument by value, so it stays valid if the caller stops
 * waiting on a hung call. The open call must succeed first, since the start call uses the api
 * table and printer handle that it stores.
 */
#include "output/spooler_document_win32.h"

namespace kestrova {

namespace {

// Not const, because DOC_INFO_1W takes the datatype as a mutable wide-string pointer.
wchar_t kDatatype[] = L"RAW";

}  // namespace

BOOL lastErrorOf(BOOL ok, DWORD& error)
{
    error = ok ? 0 : ::GetLastError();
    return ok;
}

bool openSpoolerPrinter(SpoolerCalls& spooler, const std::shared_ptr<SpoolerDocument>& document, DWORD& error)
{
    return spooler.run(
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
}

bool startRawDocument(SpoolerCalls& spooler, const std::shared_ptr<SpoolerDocument>& document,
                      wchar_t* documentName, DWORD& error)
{
    return spooler.run(
        [document, documentName](DWORD& callError) {
            DOC_INFO_1W info{};
            info.pDocName = documentName;
            info.pOutputFile = nullptr;
            info.pDatatype = kDatatype;
            const BOOL ok = document->api->startDocument(document->printer, 1, reinterpret_cast<LPBYTE>(&info)) != 0;
            // Recorded so that the close step knows whether an abandoned document must be aborted
            // first.
            document->started = ok;
            return lastErrorOf(ok, callError);
        },
        error);
}

void queueClosePrinter(SpoolerCalls& spooler, const std::shared_ptr<SpoolerDocument>& document)
{
    spooler.queue([document] {
        // Nothing to close when the open call failed or never ran, and a second queued close also
        // finds nullptr here.
        if (document->printer == nullptr) return;
        if (document->started && document->abandoned) document->api->abort(document->printer);
        document->api->closePrinter(document->printer);
        document->printer = nullptr;
    });
}

}  // namespace kestrova
