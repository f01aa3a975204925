#include "app/qt/shell_globals.h"

#include <QWidget>
#include <atomic>

#include "platform/paths.h"
#include "service/printer_service.h"
#include "service/utf_conversion.h"

namespace kestrova {

namespace {

std::atomic<QWidget*> theMainWindow{nullptr};

// Constructed during static initialisation, so the service exists before main runs and is
// destroyed after it returns; the function-local static also makes any earlier use safe.
[[maybe_unused]] PrinterService& serviceBeforeMain = printerService();

}  // namespace

PrinterService& printerService()
{
    static PrinterService service;
    return service;
}

QWidget* mainWindow() { return theMainWindow.load(); }

void setMainWindow(QWidget* window) { theMainWindow.store(window); }

std::u16string GetDataDirectory()
{
    std::string directory = programDataDirectory();
    if (directory.empty()) {
        // No home directory at all: the folder name alone, below the root.
        directory = "/KestrovaDesktopNative";
    }
    int errorCode = 0;
    createDirectories(directory, errorCode);  // an existing directory is fine; failures surface later
    return Utf8ToWide(directory);
}

std::u16string GetRuntimeDirectory() { return Utf8ToWide(executableDirectory() + "/print-runtime"); }

std::u16string Utf8ToWide(const std::string& text) { return utf8ToUtf16Lenient(text); }

std::string WideToUtf8(const std::u16string& text) { return utf16ToUtf8Lenient(text); }

}  // namespace kestrova
