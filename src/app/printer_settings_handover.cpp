// Placeholder until the printer settings hand-over lands.
#include "app/printer_settings_handover.h"

namespace kestrova {

void ApplyPrinterSettings(PrinterService&, QWidget*) {}

}  // namespace kestrova
