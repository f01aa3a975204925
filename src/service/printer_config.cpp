// Adding, replacing and removing printers in the service: validated, saved durably with
// rollback on failure, and followed by a wake-up so the worker registers the new set.

#include <optional>
#include <string>

#include "service/printer_service.h"

namespace kestrova {

namespace {

const char kSaveFailed[] = "Printer settings could not be saved with Windows DPAPI.";

}  // namespace

std::string PrinterService::printerIdFromApiKey(const std::string& apiKey)
{
    const std::size_t first = apiKey.find('|');
    if (first == std::string::npos || first + 1 == apiKey.size()) {
        return {};
    }
    const std::size_t second = apiKey.find('|', first + 1);
    return apiKey.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

bool PrinterService::configurePrinter(const PrinterConfig& config, std::string& error)
{
    const std::string id = printerIdFromApiKey(config.apiKey);
    if (id.empty()) {
        error = "The Print API key must contain a non-empty printer id in its second pipe-delimited field.";
        return false;
    }
    if (config.copies < 1 || config.copies > 99) {
        error = "The copy count must be between 1 and 99.";
        return false;
    }
    if (config.transport == PrinterTransport::Shared && config.sharedName.empty()) {
        error = "A Windows shared printer name is required.";
        return false;
    }
    if (config.transport == PrinterTransport::Network && (config.host.empty() || config.port == 0)) {
        error = "A network printer host and valid TCP port are required.";
        return false;
    }

    {
        std::lock_guard lock(mutex);
        if (stateFilePath.empty()) {
            error = "Start the printer service before configuring printers.";
            return false;
        }
        std::optional<PrinterMapping> previous;
        if (auto found = printers.find(id); found != printers.end()) {
            previous = found->second;
        }
        PrinterMapping& mapping = printers[id];
        mapping.name = config.name;
        mapping.apiKey = config.apiKey;
        mapping.transport = config.transport;
        mapping.host = config.host;
        mapping.port = config.port;
        mapping.sharedName = config.sharedName;
        mapping.copies = config.copies;
        mapping.id = id;
        // Even a failed save leaves the worker a reason to look at the printer set again.
        ++configGeneration;
        printersChanged = true;

        if (!saveState()) {
            if (previous) {
                mapping = *previous;
            } else {
                printers.erase(id);
            }
            error = kSaveFailed;
            return false;
        }
        // New settings, or the same ones saved again by staff who just dealt with the
        // printer: its next job is sent at once.
        clearPrinterBackoffLocked(id);
    }
    wake.notify_one();
    return true;
}

bool PrinterService::removePrinter(const std::string& printerId, std::string& error)
{
    {
        std::lock_guard lock(mutex);
        auto found = printers.find(printerId);
        if (found == printers.end()) {
            error = "No configured printer has that printer id.";
            return false;
        }
        const PrinterMapping previous = found->second;
        printers.erase(found);
        ++configGeneration;
        printersChanged = true;
        if (!saveState()) {
            printers[printerId] = previous;
            error = kSaveFailed;
            return false;
        }
        clearPrinterBackoffLocked(printerId);
    }
    wake.notify_one();
    return true;
}

}  // namespace kestrova
