// The rules every saved printer list must pass, on load and on save.
#include <set>

#include "settings/printer_settings_file.h"

namespace kestrova {

namespace {

// Builds the digits least significant first, inserting each at the front; the do-while makes zero
// give "0". Example: 12 gives "2", then "12".
std::u16string decimal(std::size_t value)
{
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

}  // namespace

// Rejects any control unit below 0x20 and DEL, but allows spaces and backslashes. An empty name
// passes here; validateSavedPrinter rejects emptiness before calling this.
bool isValidSharedPrinterName(const std::u16string& destination)
{
    for (char16_t unit : destination) {
        if (unit < 0x20 || unit == 0x7F) return false;
    }
    return true;
}

// The length bound is checked first. Then space, every control unit, DEL and both slash kinds are
// refused, so a path cannot ride along with the host.
bool isValidNetworkHost(const std::u16string& destination)
{
    if (destination.size() > kMaxNetworkHostUnits) return false;
    for (char16_t unit : destination) {
        if (unit <= 0x20 || unit == u'/' || unit == u'\\' || unit == 0x7F) return false;
    }
    return true;
}

// The ID is the text between the first and second '|', or to the end when there is only one.
// Examples: "abc|P7|x" and "abc|P7" give "P7"; "|P7", "abc||x" and "abc" fail. printerId is only
// written on success.
bool extractPrinterId(const std::u16string& apiKey, std::u16string& printerId)
{
    if (apiKey.size() > kMaxPrinterTextUnits) return false;
    std::size_t first = apiKey.find(u'|');
    if (first == std::u16string::npos || first == 0) return false;
    std::size_t next = apiKey.find(u'|', first + 1);
    if (next == std::u16string::npos) next = apiKey.size();
    if (next == first + 1) return false;
    printerId = apiKey.substr(first + 1, next - first - 1);
    return true;
}

// Runs the checks in a fixed order and returns the first failure. error is only written on
// failure. Reasons are lowercase fragments without a full stop because validatePrinterList wraps
// them.
bool validateSavedPrinter(const SavedPrinter& printer, std::u16string& error)
{
    std::u16string id;
    if (printer.name.empty() || printer.name.size() > kMaxPrinterNameUnits) {
        error = u"enter a printer name of at most 512 characters";
        return false;
    }
    if (!extractPrinterId(printer.apiKey, id)) {
        error = u"enter a Print API key with a non-empty printer ID after the first |";
        return false;
    }
    if (printer.destination.empty() || printer.destination.size() > kMaxPrinterTextUnits) {
        error = u"enter a valid printer destination";
        return false;
    }
    if (printer.copies < 1 || printer.copies > 99) {
        error = u"copies must be between 1 and 99";
        return false;
    }
    // The port rule follows the transport: shared printers need port 0 and network printers need 1
    // to 65535. A transport value matching neither case leaves the switch and reaches the final
    // error.
    switch (printer.transport) {
        case PrinterTransport::Shared:
            if (printer.port != 0 || !isValidSharedPrinterName(printer.destination)) {
                error = u"enter a valid Windows shared-printer name";
                return false;
            }
            return true;
        case PrinterTransport::Network:
            if (printer.port < 1 || printer.port > 65535 || !isValidNetworkHost(printer.destination)) {
                error = u"enter a valid TCP printer host and port";
                return false;
            }
            return true;
    }
    error = u"select a supported printer type";
    return false;
}

// Checks the size bound, then each entry in order, then that no printer ID repeats. Positions in
// messages are 1-based. Example: a second entry with 0 copies gives "Printer 2: copies must be
// between 1 and 99."
bool validatePrinterList(const std::vector<SavedPrinter>& printers, std::u16string& error)
{
    if (printers.size() > kMaxSavedPrinters) {
        error = u"too many printer mappings";
        return false;
    }
    std::set<std::u16string> ids;
    for (std::size_t i = 0; i < printers.size(); ++i) {
        std::u16string reason;
        if (!validateSavedPrinter(printers[i], reason)) {
            error = u"Printer " + decimal(i + 1) + u": " + reason + u".";
            return false;
        }
        std::u16string id;
        // The result is ignored because validateSavedPrinter has just accepted this key, so
        // extraction succeeds.
        extractPrinterId(printers[i].apiKey, id);
        // insert returns false in second when an earlier entry already produced the same ID. The
        // comparison is exact and case-sensitive.
        if (!ids.insert(id).second) {
            error = u"Printer " + decimal(i + 1) +
                    u" uses a printer ID that is already mapped. Each printer ID may only be configured once.";
            return false;
        }
    }
    return true;
}

}  // namespace kestrova
