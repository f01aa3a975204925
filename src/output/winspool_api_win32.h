#pragma once
// The print spooler's entry points, loaded from winspool.drv on first use and kept for the
// life of the process. A process that never prints through the spooler never loads it: under
// Wine the first process to load the spooler fixes the printer list for every process that
// starts while it runs, which only a process that prints should do.

#include <windows.h>

namespace kestrova {

struct WinspoolApi {
    decltype(&::OpenPrinterW) openPrinter = nullptr;
    decltype(&::StartDocPrinterW) startDocument = nullptr;
    decltype(&::StartPagePrinter) startPage = nullptr;
    decltype(&::WritePrinter) write = nullptr;
    decltype(&::EndPagePrinter) endPage = nullptr;
    decltype(&::EndDocPrinter) endDocument = nullptr;
    decltype(&::AbortPrinter) abort = nullptr;
    decltype(&::ClosePrinter) closePrinter = nullptr;
};

// The entry points, or nullptr with error set to the load's error number (remembered from
// the first call).
const WinspoolApi* winspoolApi(DWORD& error);

}  // namespace kestrova
