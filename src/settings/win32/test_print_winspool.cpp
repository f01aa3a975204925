// The test print through the Windows spooler: one RAW document named "Kestrova Test Print"
// on the named printer. Once the document has started, any failure aborts it.
#include <windows.h>
#include <winspool.h>

#include <string>

#include "settings/test_print.h"

namespace kestrova {

namespace {

// Error reported when WritePrinter succeeds but accepts zero bytes or more than it was offered.
constexpr DWORD kWriteFault = 29;

// Wraps the printer name in double quotes for the error message.
std::u16string quoted(const std::u16string& name) { return u"\"" + name + u"\""; }

}  // namespace

void runSpoolerTestPrint(TestPrintJob& job)
{
    // OpenPrinterW takes a non-const name, which std::wstring::data provides.
    std::wstring name(job.printer.destination.begin(), job.printer.destination.end());
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.data(), &printer, nullptr)) {
        job.message = u"Could not open Windows printer " + quoted(job.printer.destination) + u": " +
                      windowsErrorText(static_cast<int>(GetLastError()));
        return;
    }
    // Writable arrays, because DOC_INFO_1W holds non-const pointers. The RAW datatype passes the
    // receipt bytes through the spooler without driver rendering.
    wchar_t documentName[] = L"Kestrova Test Print";
    wchar_t dataType[] = L"RAW";
    DOC_INFO_1W document{documentName, nullptr, dataType};
    // Level 1 document info. From here on, every failure path goes through AbortPrinter before
    // ClosePrinter.
    if (StartDocPrinterW(printer, 1, reinterpret_cast<BYTE*>(&document)) == 0) {
        DWORD error = GetLastError();
        ClosePrinter(printer);
        job.message = u"Could not start a RAW test-print job: " + windowsErrorText(static_cast<int>(error));
        return;
    }

    DWORD error = 0;
    bool written = false;
    if (!StartPagePrinter(printer)) {
        error = GetLastError();
    } else {
        std::size_t offset = 0;
        while (offset < kTestReceipt.size()) {
            // Offers everything still unsent; a partial write advances offset and the loop offers
            // the rest.
            DWORD offered = static_cast<DWORD>(kTestReceipt.size() - offset);
            DWORD wrote = 0;
            if (!WritePrinter(printer, const_cast<char*>(kTestReceipt.data() + offset), offered, &wrote)) {
                error = GetLastError();
                break;
            }
            if (wrote == 0 || wrote > offered) {
                error = kWriteFault;
                break;
            }
            offset += wrote;
        }
        if (offset == kTestReceipt.size()) {
            // && short-circuits: EndDocPrinter runs only when EndPagePrinter succeeded.
            written = EndPagePrinter(printer) && EndDocPrinter(printer);
            if (!written) error = GetLastError();
        }
    }
    if (written) {
        ClosePrinter(printer);
        job.succeeded = true;
        job.message = kTestPrintSucceeded;
        return;
    }
    // The started document is aborted. error stays 0 only if the failing step recorded no code,
    // and then the value read after AbortPrinter is reported.
    AbortPrinter(printer);
    if (error == 0) error = GetLastError();
    ClosePrinter(printer);
    job.message = u"Windows could not send the RAW test print: " + windowsErrorText(static_cast<int>(error));
}

}  // namespace kestrova
