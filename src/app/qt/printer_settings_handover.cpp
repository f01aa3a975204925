// The saved printer list is authoritative: the service is made to hold exactly the saved
// printers, configured in list order, and loses every printer that is no longer saved.
#include "app/qt/printer_settings_handover.h"

#include <QString>
#include <set>
#include <string>
#include <vector>

#include "app/qt/message_presenter.h"
#include "app/qt/shell_globals.h"
#include "service/printer_service.h"
#include "settings/printer_settings_file.h"
#include "settings/printer_settings_messages.h"

namespace kestrova {

namespace {

void showHandOverError(QWidget* owner, const QString& text)
{
    showMessageBox(owner, text, QStringLiteral("Kestrova"), MessageIcon::Error);
}

PrinterConfig configFor(const SavedPrinter& printer)
{
    PrinterConfig config;
    config.name = WideToUtf8(printer.name);
    config.apiKey = WideToUtf8(printer.apiKey);
    config.copies = printer.copies;
    if (printer.transport == PrinterTransport::Shared) {
        config.transport = PrinterTransport::Shared;
        config.sharedName = printer.destination;
    } else {
        config.transport = PrinterTransport::Network;
        config.host = WideToUtf8(printer.destination);
        config.port = static_cast<std::uint16_t>(printer.port);
    }
    return config;
}

}  // namespace

void ApplyPrinterSettings(PrinterService& service, QWidget* owner)
{
    installPrinterSettingsErrorBoxes();
    std::vector<SavedPrinter> saved;
    if (!loadPrinterSettings(saved)) return;  // the load has shown why

    // The ids as the service derives them, so that the removal pass compares like with like.
    std::set<std::string> savedIds;
    for (const SavedPrinter& printer : saved) {
        std::string key = WideToUtf8(printer.apiKey);
        std::string id = PrinterService::printerIdFromApiKey(key);
        if (key.find('|') == std::string::npos || id.empty() || !savedIds.insert(id).second) {
            showHandOverError(owner,
                              QStringLiteral("Printer settings contain an invalid or duplicate Print API printer ID."));
            return;
        }
    }

    for (const SavedPrinter& printer : saved) {
        std::string error;
        if (!service.configurePrinter(configFor(printer), error)) {
            showHandOverError(owner, QString::fromStdU16String(Utf8ToWide(error)));
            return;
        }
        // "API: Not connected" until the service's next registration pass reports again.
        service.reportPrinterState(true, false);
    }

    for (const std::string& id : service.printerIds()) {
        if (savedIds.count(id) != 0) continue;
        std::string error;
        if (!service.removePrinter(id, error)) {
            showHandOverError(owner, QString::fromStdU16String(Utf8ToWide(error)));
            return;
        }
        service.reportPrinterState(!service.printerIds().empty(), false);
    }
}

}  // namespace kestrova
