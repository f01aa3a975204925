#pragma once
// The printer list as the settings window keeps it, in the encrypted "printers.dat" of the
// user's data folder. Loading and saving show their own error boxes through a replaceable
// presenter, so this file logic stays free of any window system.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "service/printer_types.h"

namespace kestrova {

// One printer as the settings side stores it. The printer id is not stored: it is derived
// from apiKey whenever it is needed.
struct SavedPrinter {
    std::u16string name;
    std::u16string apiKey;       // the "Print API key"
    std::u16string destination;  // Network: host name or address. Shared: printer name or share path
    std::uint32_t port = 9100;   // Network: 1..65535. Shared: 0
    std::int32_t copies = 1;     // 1..99
    PrinterTransport transport = PrinterTransport::Network;
};

inline constexpr std::size_t kMaxSavedPrinters = 20'000;
inline constexpr std::size_t kMaxPrinterNameUnits = 512;
inline constexpr std::size_t kMaxPrinterTextUnits = 4096;  // apiKey and destination
inline constexpr std::size_t kMaxNetworkHostUnits = 255;
inline constexpr std::size_t kMaxPrinterSettingsFileBytes = 34'603'008;      // encrypted file
inline constexpr std::size_t kMaxPrinterSettingsDocumentBytes = 33'554'432;  // plain document

// The data folder followed by the separator and "printers.dat", creating the folder when it is missing.
// Empty when the folder cannot be used.
std::string printerSettingsPath();

// Replaces the contents of printers with the saved list (empty when there is no file). On
// failure printers is untouched, lastPrinterSettingsError() holds the reason, and the reason
// has been shown in an error box without an owner. The file is never changed by a load.
bool loadPrinterSettings(std::vector<SavedPrinter>& printers);

// Validates, encrypts and atomically replaces the file. On failure the file on disk is
// unchanged and the reason has been shown in an error box owned by owner.
bool savePrinterSettings(const std::vector<SavedPrinter>& printers, void* owner);

// The rules every saved list must pass. On failure error holds the reason, for example
// "Printer 2: copies must be between 1 and 99.".
bool validatePrinterList(const std::vector<SavedPrinter>& printers, std::u16string& error);
// The rules of one record; on failure error holds a lower-case reason phrase.
bool validateSavedPrinter(const SavedPrinter& printer, std::u16string& error);
// The printer id: the non-empty text between the first '|' (which must not be the first
// character) and the next '|' or the end of the key.
bool extractPrinterId(const std::u16string& apiKey, std::u16string& printerId);
// A shared printer's name: no control character.
bool isValidSharedPrinterName(const std::u16string& destination);
// A network printer's host name or address (letters, digits, dots, colons, brackets, any
// non-ASCII text): at most kMaxNetworkHostUnits code units, no space, control character or
// slash of either kind.
bool isValidNetworkHost(const std::u16string& destination);

// The system's message for a Windows/Winsock number or an errno value, without trailing line
// breaks or spaces; "Unknown Windows error." when there is none.
std::u16string windowsErrorText(int code);

// The reason of the last failed load; emptied when a load starts. UI thread only.
const std::u16string& lastPrinterSettingsError();

// Shows one error box (title "Printer Settings", error icon, OK). owner is the window that
// owns the box, or null. Without a presenter the message is not shown anywhere.
using PrinterSettingsErrorPresenter = std::function<void(const std::u16string& text, void* owner)>;
void setPrinterSettingsErrorPresenter(PrinterSettingsErrorPresenter presenter);

}  // namespace kestrova
