#pragma once
// The steps every RAW spooler document takes, whatever it prints: open the printer by name,
// start one document of datatype "RAW", and close the printer handle last. Each step runs
// through SpoolerCalls, so the document's state lives in shared memory that outlives a hung
// call.

#include <windows.h>

#include <memory>
#include <string>

#include "output/spooler_calls_win32.h"
#include "output/winspool_api_win32.h"

namespace kestrova {

struct SpoolerDocument {
    std::wstring printerName;
    const WinspoolApi* api = nullptr;  // set by the open call
    HANDLE printer = nullptr;
    bool started = false;    // StartDocPrinterW succeeded
    bool abandoned = false;  // the caller reported a failure: a document still open is aborted
};

// ok, with error set to the last error when it is FALSE (0 otherwise).
BOOL lastErrorOf(BOOL ok, DWORD& error);

// Loads the spooler and opens document->printerName; false with error set when either fails.
bool openSpoolerPrinter(SpoolerCalls& spooler, const std::shared_ptr<SpoolerDocument>& document, DWORD& error);

// Starts one RAW document named documentName (a static string); false with error set.
bool startRawDocument(SpoolerCalls& spooler, const std::shared_ptr<SpoolerDocument>& document,
                      wchar_t* documentName, DWORD& error);

// Queues the close of the printer handle behind every earlier call, hung ones included; a
// document that started although the caller had given up on it is aborted first.
void queueClosePrinter(SpoolerCalls& spooler, const std::shared_ptr<SpoolerDocument>& document);

}  // namespace kestrova
