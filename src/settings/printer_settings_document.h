#pragma once
// The plain document inside "printers.dat": the magic "KSTPRNTR", version 1, the record
// count, then the records back to back, little-endian throughout. Each record holds its
// transport, port and copies first, then the name, key and destination as UTF-16LE texts
// prefixed with their length in code units. Nothing may follow the last record.

#include <string>
#include <string_view>
#include <vector>

#include "settings/printer_settings_file.h"

namespace kestrova {

// Reads a document. Every length is checked against its limit and against the bytes left
// before anything behind it is read. On failure printers is untouched. The records are not
// validated beyond what the format itself demands.
bool parsePrinterDocument(std::string_view bytes, std::vector<SavedPrinter>& printers);

// Writes a document. Fails for more than kMaxSavedPrinters records, a text longer than its
// limit, or a document that would grow beyond kMaxPrinterSettingsDocumentBytes.
bool serializePrinterDocument(const std::vector<SavedPrinter>& printers, std::string& bytes);

}  // namespace kestrova
