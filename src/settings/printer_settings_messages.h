#pragma once
// The error boxes of the printer settings file, shown through the shell's message boxes
// with the title "Printer Settings" and the error icon.

namespace kestrova {

// Installs the presenter of the settings file; harmless to call again.
void installPrinterSettingsErrorBoxes();

}  // namespace kestrova
