#pragma once
// Hands the saved printers to the service (at start-up after a successful start, and after
// every save in the settings window); its message boxes are owned by the main window.

namespace kestrova {

void ApplyPrinterSettings();

}  // namespace kestrova
