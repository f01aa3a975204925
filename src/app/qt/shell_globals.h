#pragma once
// Process-wide state of the shell: the one print job service and the main window.

#include <string>

class QWidget;

namespace kestrova {

class PrinterService;

// The one service of the process; constructed before main runs, destroyed after it returns.
PrinterService& printerService();
// The main window; null until created.
QWidget* mainWindow();
void setMainWindow(QWidget* window);

// The data directory (created if missing) and the runtime directory handed to the service.
std::u16string GetDataDirectory();
std::u16string GetRuntimeDirectory();

// The shell's lenient conversions: invalid input is replaced, never an error.
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);

}  // namespace kestrova
