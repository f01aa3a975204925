#include "app/shell_globals.h"

#include <QByteArrayView>
#include <QString>
#include <QWidget>
#include <atomic>

#include "platform/paths.h"
#include "service/printer_service.h"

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

std::u16string Utf8ToWide(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    return QString::fromUtf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size()))).toStdU16String();
}

std::string WideToUtf8(const std::u16string& text)
{
    if (text.empty()) {
        return {};
    }
    return QString::fromStdU16String(text).toUtf8().toStdString();
}

}  // namespace kestrova
