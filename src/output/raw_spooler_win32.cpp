// A RAW document through the Windows print spooler: open the printer by name, one document of
// datatype "RAW" with one page, the receipt written in pieces of at most 1 MiB, then page,
// document and printer closed in order. The error number in every message is the spooler's
// last error (GetLastError) of the call that failed.
//
// Every spooler call runs with a time limit (spooler_calls_win32.h). A call that does not
// return in time fails with error 1460: before the document started that is NotSent, and the
// clean-up queued behind the hung call aborts a document that starts late, so nothing of it
// prints; from the document's start on it is MaybeSent, like any other failure there.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <memory>

#include "output/receipt_transport.h"
#include "output/spooler_document_win32.h"

namespace kestrova {

namespace {

constexpr std::size_t kLargestWrite = 1048576;
wchar_t kDocumentName[] = L"Kestrova receipt";

// What the helper's calls share; outlives the caller when a call hangs. abandoned: the
// caller reported NotSent, so a late document is aborted.
struct Document : SpoolerDocument {
    std::string receipt;
};

std::string withError(const char* text, DWORD number) { return std::string(text) + std::to_string(number) + ")."; }

}  // namespace

std::pair<DeliveryOutcome, std::string> sendRawSpooler(const std::u16string& sharedName, const std::string& receipt)
{
    if (sharedName.empty()) return {DeliveryOutcome::NotSent, "The Windows shared printer name is empty."};

    auto document = std::make_shared<Document>();
    document->printerName.assign(sharedName.begin(), sharedName.end());
    document->receipt = receipt;
    SpoolerCalls spooler;
    DWORD error = 0;

    // The printer handle is closed on every path, after whatever else is queued; a document
    // that started only after the caller gave up on it is aborted first.
    auto closePrinter = [&spooler, &document] { queueClosePrinter(spooler, document); };

    const bool opened = openSpoolerPrinter(spooler, document, error);
    if (!opened) {
        document->abandoned = true;
        closePrinter();  // runs only if a hung open still returns a handle
        return {DeliveryOutcome::NotSent, withError("Windows could not open the shared printer (error ", error)};
    }

    const bool started = startRawDocument(spooler, document, kDocumentName, error);
    if (!started) {
        document->abandoned = true;
        closePrinter();
        return {DeliveryOutcome::NotSent, withError("Windows could not start the RAW print job (error ", error)};
    }

    // From here on bytes may reach the printer: every failure is MaybeSent, and only the first
    // one is reported.
    std::string failure;
    const bool pageStarted = spooler.run(
        [document](DWORD& callError) { return lastErrorOf(document->api->startPage(document->printer), callError); },
        error);
    if (!pageStarted) failure = withError("Windows could not start the print page (error ", error);

    for (std::size_t offset = 0; pageStarted && failure.empty() && offset < receipt.size();) {
        const DWORD piece = static_cast<DWORD>(std::min(receipt.size() - offset, kLargestWrite));
        const bool wrote = spooler.run(
            [document, offset, piece](DWORD& callError) {
                DWORD written = 0;
                BOOL ok = document->api->write(document->printer, document->receipt.data() + offset, piece, &written);
                callError = ok ? 0 : ::GetLastError();
                // A short count is a failed write, whatever the last error says.
                if (ok && written != piece) ok = FALSE;
                return ok;
            },
            error);
        if (!wrote) failure = withError("Windows could not write the complete RAW print job (error ", error);
        offset += piece;
    }

    if (pageStarted) {
        const bool pageEnded = spooler.run(
            [document](DWORD& callError) { return lastErrorOf(document->api->endPage(document->printer), callError); },
            error);
        if (!pageEnded && failure.empty()) failure = withError("Windows could not finish the print page (error ", error);
    }
    // The document is ended even after a failure, as the spooler expects.
    const bool documentEnded = spooler.run(
        [document](DWORD& callError) { return lastErrorOf(document->api->endDocument(document->printer), callError); }, error);
    if (!documentEnded && failure.empty()) failure = withError("Windows could not finish the print job (error ", error);
    closePrinter();

    if (!failure.empty()) return {DeliveryOutcome::MaybeSent, failure};
    return {DeliveryOutcome::Delivered, std::string()};
}

}  // namespace kestrova
