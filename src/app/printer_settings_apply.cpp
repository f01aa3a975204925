// The saved printer list is authoritative: the service is made to hold exactly the saved
// printers, configured in list order, and loses every printer that is no longer saved.
#include "app/printer_settings_apply.h"

#include <set>
#include <string>
#include <vector>

#include "service/printer_service.h"
#include "service/utf_conversion.h"
#include "settings/printer_settings_file.h"

namespace kestrova {

namespace {

PrinterConfig configFor(const SavedPrinter& printer)
{
    PrinterConfig config;
    config.name = utf16ToUtf8Lenient(printer.name);
    config.apiKey = utf16ToUtf8Lenient(printer.apiKey);
    config.copies = printer.copies;
    if (printer.transport == PrinterTransport::Shared) {
        config.transport = PrinterTransport::Shared;
        config.sharedName = printer.destination;
    } else {
        config.transport = PrinterTransport::Network;
        config.host = utf16ToUtf8Lenient(printer.destination);
        config.port = static_cast<std::uint16_t>(printer.port);
    }
    return config;
}

}  // namespace

void applySavedPrinters(PrinterService& service, const HandOverErrorBox& showError)
{
    std::vector<SavedPrinter> saved;
    if (!loadPrinterSettings(saved)) return;  // the load has shown why

    // The ids as the service derives them, so that the removal pass compares like with like.
    std::set<std::string> savedIds;
    for (const SavedPrinter& printer : saved) {
        std::string key = utf16ToUtf8Lenient(printer.apiKey);
        std::string id = PrinterService::printerIdFromApiKey(key);
        if (key.find('|') == std::string::npos || id.empty() || !savedIds.insert(id).second) {
            showError(u"Printer settings contain an invalid or duplicate Print API printer ID.");
            return;
        }
    }

    for (const SavedPrinter& printer : saved) {
        std::string error;
        if (!service.configurePrinter(configFor(printer), error)) {
            showError(utf8ToUtf16Lenient(error));
            return;
        }
        // "API: Not connected" until the service's next registration pass reports again.
        service.reportPrinterState(true, false);
    }

    for (const std::string& id : service.printerIds()) {
        if (savedIds.count(id) != 0) continue;
        std::string error;
        if (!service.removePrinter(id, error)) {
            showError(utf8ToUtf16Lenient(error));
            return;
        }
        service.reportPrinterState(!service.printerIds().empty(), false);
    }
}

}  // namespace kestrova
