/*
 * Gives each settings test its own temporary root and points the data home, XDG_CONFIG_HOME and
 * the protection key file beneath it, collecting the settings error presenter's messages in shown;
 * the destructor clears those hooks and deletes the tree. The file helpers read and write
 * printers.dat either as raw bytes or through protectData and unprotectData. The builders assemble
 * plain documents byte by byte: an 8-byte magic, then version and count, then records of three
 * little-endian integers and three length-prefixed UTF-16LE strings.
 */
#include "settings_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "data_home.h"
#include "platform/atomic_file.h"
#include "platform/protected_storage.h"
#include "service/json.h"

namespace kestrova::testing {

namespace {

std::string makeTemporaryDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-settings-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so pattern itself becomes the created path
    // returned below; a failure throws so no test runs without its own folder.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // Binary mode keeps encrypted bytes and CR/LF unchanged.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ThrowawayUser::ThrowawayUser() : rootPath(makeTemporaryDirectory())
{
    test::useDataHome(rootPath + "/data");
    setenv("XDG_CONFIG_HOME", (rootPath + "/config").c_str(), 1);
    setProtectionKeyFile(rootPath + "/config/protection.key");
    // The lambda captures this, so the destructor must clear the presenter before the object goes
    // away.
    setPrinterSettingsErrorPresenter([this](const std::u16string& text, void* owner) {
        shown.push_back({text, owner});
    });
}

ThrowawayUser::~ThrowawayUser()
{
    // Every process-wide hook, including the fault hooks tests may set, is cleared before the tree
    // is removed; remove_all reports through an ignored error code, so the destructor never
    // throws.
    setPrinterSettingsErrorPresenter({});
    setAtomicWriteFaultHook({});
    setAtomicWriteStepFaultHook({});
    setProtectionKeyFile({});
    test::resetDataHome();
    std::error_code ignored;
    std::filesystem::remove_all(rootPath, ignored);
}

std::string ThrowawayUser::settingsPath() const { return rootPath + "/data/KestrovaDesktopNative/printers.dat"; }

std::string ThrowawayUser::readSettingsFile() const { return readFile(settingsPath()); }

void ThrowawayUser::writeSettingsFile(const std::string& bytes) const
{
    std::filesystem::create_directories(rootPath + "/data/KestrovaDesktopNative");
    // trunc makes a shorter payload fully replace any earlier file; the single stream check
    // afterwards catches a failed open as well as a failed write.
    std::ofstream out(settingsPath(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write the settings file");
}

void ThrowawayUser::writeProtectedDocument(const std::string& document) const
{
    std::string blob;
    int error = 0;
    if (!protectData(document, u"Kestrova Printer Settings", blob, error)) {
        throw std::runtime_error("protectData failed");
    }
    writeSettingsFile(blob);
}

std::string ThrowawayUser::decryptSettingsFile() const
{
    std::string plain;
    int error = 0;
    if (!unprotectData(readSettingsFile(), plain, error)) throw std::runtime_error("unprotectData failed");
    return plain;
}

std::string u32le(std::uint32_t value)
{
    std::string bytes;
    // Example: 0x01020304 gives bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return bytes;
}

std::string utf16le(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        // Each char16_t unit, including lone surrogates, is written as-is, low byte first.
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::string lengthPrefixed(const std::u16string& text)
{
    // The prefix counts UTF-16 code units, not bytes: u"AB" yields 02 00 00 00 41 00 42 00.
    return u32le(static_cast<std::uint32_t>(text.size())) + utf16le(text);
}

std::string documentHeader(std::uint32_t count, std::uint32_t version)
{
    // The magic is 8 bytes, so a header alone is 16 bytes.
    return "KSTPRNTR" + u32le(version) + u32le(count);
}

std::string documentRecord(std::uint32_t transport, std::uint32_t port, std::uint32_t copies,
                           const std::u16string& name, const std::u16string& apiKey, const std::u16string& destination)
{
    return u32le(transport) + u32le(port) + u32le(copies) + lengthPrefixed(name) + lengthPrefixed(apiKey) +
           lengthPrefixed(destination);
}

std::string documentOf(const std::vector<std::string>& records)
{
    // The count always matches the records appended; a document whose count disagrees must be
    // built with documentHeader directly.
    std::string document = documentHeader(static_cast<std::uint32_t>(records.size()));
    for (const std::string& record : records) document += record;
    return document;
}

SavedPrinter networkPrinter(const std::u16string& name, const std::u16string& apiKey, const std::u16string& host,
                            std::uint32_t port, std::int32_t copies)
{
    SavedPrinter printer;
    printer.name = name;
    printer.apiKey = apiKey;
    printer.destination = host;
    printer.port = port;
    printer.copies = copies;
    printer.transport = PrinterTransport::Network;
    return printer;
}

SavedPrinter sharedPrinter(const std::u16string& name, const std::u16string& apiKey, const std::u16string& queue,
                           std::int32_t copies)
{
    SavedPrinter printer;
    printer.name = name;
    printer.apiKey = apiKey;
    printer.destination = queue;
    printer.port = 0;
    printer.copies = copies;
    printer.transport = PrinterTransport::Shared;
    return printer;
}

std::string toUtf8(const std::u16string& text) { return utf16ToUtf8(text); }

}  // namespace kestrova::testing
