#pragma once
// Hands the saved printer list to the print job service: at start-up after a successful
// service start, and after every successful save in the settings window.

class QWidget;

namespace kestrova {

class PrinterService;

// Loads "printers.dat" and applies it: configure every saved printer, then remove the
// service's printers that are no longer saved. Message boxes are owned by owner.
void ApplyPrinterSettings(PrinterService& service, QWidget* owner);

}  // namespace kestrova
