// Placeholder until the printer settings window lands.
#include "settings/printer_settings_window.h"

namespace kestrova {

void openPrinterSettingsWindow(QWidget*, std::function<void()>) {}

}  // namespace kestrova
