/*
 * Loads winspool.drv from the system folder once per process and resolves eight spooler functions
 * into one static table; every later caller gets that table or the same remembered error.
 */
#include "output/winspool_api_win32.h"

#include <mutex>

namespace kestrova {

namespace {

// Casts through void* to turn GetProcAddress's generic pointer into the member's function type;
// false when the export is absent.
template <typename Function>
bool find(HMODULE library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
    return function != nullptr;
}

}  // namespace

const WinspoolApi* winspoolApi(DWORD& error)
{
    static std::once_flag once;
    static WinspoolApi api;
    static bool loaded = false;
    static DWORD loadError = 0;
    std::call_once(once, [] {
        // From the system folder only; never released.
        const HMODULE library = ::LoadLibraryExW(L"winspool.drv", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (library == nullptr) {
            loadError = ::GetLastError();
            return;
        }
        loaded = find(library, "OpenPrinterW", api.openPrinter) &&
                 find(library, "StartDocPrinterW", api.startDocument) &&
                 find(library, "StartPagePrinter", api.startPage) && find(library, "WritePrinter", api.write) &&
                 find(library, "EndPagePrinter", api.endPage) && find(library, "EndDocPrinter", api.endDocument) &&
                 find(library, "AbortPrinter", api.abort) && find(library, "ClosePrinter", api.closePrinter);
        // A single missing export fails the whole table, and the && chain stops looking at the
        // first missing name.
        if (!loaded) loadError = ERROR_PROC_NOT_FOUND;
    });
    error = loadError;
    return loaded ? &api : nullptr;
}

}  // namespace kestrova
