/*
 * Converts the printer list to and from its little-endian binary document. Parsing runs a Reader
 * cursor over the bytes after the magic: the version and count words, then readRecord for each
 * record. The caller's list is replaced only once every record has been read and no byte is left
 * over. Serialising builds the document in a local string with appendUint32 and appendText,
 * checking each text against its unit limit and the growing size against
 * kMaxPrinterSettingsDocumentBytes before it is added.
 */
#include "settings/printer_settings_document.h"

#include <cstdint>

namespace kestrova {

namespace {

constexpr std::string_view kMagic = "KSTPRNTR";
constexpr std::uint32_t kVersion = 1;
// Eight magic bytes plus the version and count words; an empty list serialises to exactly these 16
// bytes.
constexpr std::size_t kHeaderBytes = 16;

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes(bytes) {}

    bool readUint32(std::uint32_t& value)
    {
        // The offset only moves after a successful check, so it never passes the end and this
        // subtraction cannot wrap.
        if (bytes.size() - offset < 4) return false;
        value = 0;
        // Builds the value from the highest byte down, so the bytes 01 00 00 00 read as 1.
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
        }
        offset += 4;
        return true;
    }

    bool readText(std::size_t maxUnits, std::u16string& text)
    {
        std::uint32_t units = 0;
        // Checking the length against maxUnits first keeps the byte count small, so a length word
        // of 0xFFFFFFFF fails before anything is allocated.
        if (!readUint32(units) || units > maxUnits) return false;
        std::size_t size = std::size_t{units} * 2;
        if (bytes.size() - offset < size) return false;
        text.resize(units);
        for (std::size_t i = 0; i < units; ++i) {
            auto low = static_cast<unsigned char>(bytes[offset + 2 * i]);
            auto high = static_cast<unsigned char>(bytes[offset + 2 * i + 1]);
            text[i] = static_cast<char16_t>(low | (high << 8));
        }
        offset += size;
        return true;
    }

    bool atEnd() const { return offset == bytes.size(); }

private:
    std::string_view bytes;
    std::size_t offset = 0;
};

bool readRecord(Reader& reader, SavedPrinter& printer)
{
    std::uint32_t transport = 0;
    std::uint32_t port = 0;
    std::uint32_t copies = 0;
    // Transport must be 0 or 1 and copies must fit in int32_t so the casts below keep their
    // values; tighter ranges such as 1..99 copies are not checked here.
    if (!reader.readUint32(transport) || transport > 1) return false;
    if (!reader.readUint32(port) || port > 65535) return false;
    if (!reader.readUint32(copies) || copies > 0x7FFFFFFFu) return false;
    if (!reader.readText(kMaxPrinterNameUnits, printer.name)) return false;
    if (!reader.readText(kMaxPrinterTextUnits, printer.apiKey)) return false;
    if (!reader.readText(kMaxPrinterTextUnits, printer.destination)) return false;
    printer.transport = static_cast<PrinterTransport>(transport);
    printer.port = port;
    printer.copies = static_cast<std::int32_t>(copies);
    return true;
}

void appendUint32(std::string& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
    }
}

bool appendText(std::string& bytes, const std::u16string& text, std::size_t maxUnits)
{
    if (text.size() > maxUnits) return false;
    // Checked before anything is appended: the length word plus two bytes per unit must still fit,
    // so a 512-unit name needs 1028 bytes of room.
    if (bytes.size() + 4 + 2 * text.size() > kMaxPrinterSettingsDocumentBytes) return false;
    appendUint32(bytes, static_cast<std::uint32_t>(text.size()));
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return true;
}

}  // namespace

bool parsePrinterDocument(std::string_view bytes, std::vector<SavedPrinter>& printers)
{
    if (bytes.size() < kHeaderBytes || bytes.substr(0, kMagic.size()) != kMagic) return false;
    Reader reader(bytes.substr(kMagic.size()));
    std::uint32_t version = 0;
    std::uint32_t count = 0;
    if (!reader.readUint32(version) || version != kVersion) return false;
    if (!reader.readUint32(count) || count > kMaxSavedPrinters) return false;

    std::vector<SavedPrinter> parsed;
    for (std::uint32_t i = 0; i < count; ++i) {
        SavedPrinter printer;
        if (!readRecord(reader, printer)) return false;
        parsed.push_back(std::move(printer));
    }
    // Even one trailing byte rejects the whole document.
    if (!reader.atEnd()) return false;
    printers = std::move(parsed);
    return true;
}

bool serializePrinterDocument(const std::vector<SavedPrinter>& printers, std::string& bytes)
{
    if (printers.size() > kMaxSavedPrinters) return false;
    std::string out;
    out.append(kMagic);
    appendUint32(out, kVersion);
    appendUint32(out, static_cast<std::uint32_t>(printers.size()));
    for (const SavedPrinter& printer : printers) {
        // Room for this record's three number words; each text checks its own room.
        if (out.size() + 12 > kMaxPrinterSettingsDocumentBytes) return false;
        appendUint32(out, static_cast<std::uint32_t>(printer.transport));
        appendUint32(out, printer.port);
        appendUint32(out, static_cast<std::uint32_t>(printer.copies));
        if (!appendText(out, printer.name, kMaxPrinterNameUnits)) return false;
        if (!appendText(out, printer.apiKey, kMaxPrinterTextUnits)) return false;
        if (!appendText(out, printer.destination, kMaxPrinterTextUnits)) return false;
    }
    bytes = std::move(out);
    return true;
}

}  // namespace kestrova
