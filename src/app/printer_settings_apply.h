#pragma once
// Making the service's printers equal to the saved ones, without any window system: the
// shells give it their own error box.

#include <functional>
#include <string>

namespace kestrova {

class PrinterService;

// Shows one hand-over failure (caption "Kestrova", error icon).
using HandOverErrorBox = std::function<void(const std::u16string& text)>;

// Loads "printers.dat" (a failed load has shown its own box) and applies it: check every
// saved key for a printer id that is present and unique, configure every saved printer in
// list order, then remove each service printer that is no longer saved. The first failure
// is shown and ends the run; what was applied before it stays.
void applySavedPrinters(PrinterService& service, const HandOverErrorBox& showError);

}  // namespace kestrova
