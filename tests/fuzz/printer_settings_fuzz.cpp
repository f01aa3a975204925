// The plain printer settings document: any bytes either fail to parse or parse into a list
// that writes back to exactly the same bytes (the format has one spelling per list).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "settings/printer_settings_document.h"
#include "settings/printer_settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<kestrova::SavedPrinter> printers;
    if (!kestrova::parsePrinterDocument(bytes, printers)) return 0;

    std::u16string reason;
    kestrova::validatePrinterList(printers, reason);
    std::string written;
    if (!kestrova::serializePrinterDocument(printers, written) || written != bytes) std::abort();
    return 0;
}
