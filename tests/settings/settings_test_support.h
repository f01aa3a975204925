#pragma once
// Shared by the settings suites: a throwaway user (data folder, configuration folder and
// protection key) per test, and builders for plain printer documents.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "settings/printer_settings_file.h"

namespace kestrova::testing {

// Points the data folder and the protection key at a fresh temporary directory, captures the
// error boxes of the settings file, and undoes all of it on destruction.
class ThrowawayUser {
public:
    ThrowawayUser();
    ~ThrowawayUser();
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    const std::string& root() const { return rootPath; }
    std::string settingsPath() const;  // the expected "printers.dat"
    std::string readSettingsFile() const;
    void writeSettingsFile(const std::string& bytes) const;
    // Encrypts a plain document for this user and stores it as "printers.dat".
    void writeProtectedDocument(const std::string& document) const;
    std::string decryptSettingsFile() const;

    struct Shown {
        std::u16string text;
        void* owner;
    };
    std::vector<Shown> shown;  // error boxes of the settings file, in order

private:
    std::string rootPath;
};

// Little-endian pieces of a plain document.
std::string u32le(std::uint32_t value);
std::string utf16le(const std::u16string& text);
std::string lengthPrefixed(const std::u16string& text);
std::string documentHeader(std::uint32_t count, std::uint32_t version = 1);
std::string documentRecord(std::uint32_t transport, std::uint32_t port, std::uint32_t copies,
                           const std::u16string& name, const std::u16string& apiKey, const std::u16string& destination);
std::string documentOf(const std::vector<std::string>& records);

SavedPrinter networkPrinter(const std::u16string& name, const std::u16string& apiKey,
                            const std::u16string& host = u"127.0.0.1", std::uint32_t port = 9100,
                            std::int32_t copies = 1);
SavedPrinter sharedPrinter(const std::u16string& name, const std::u16string& apiKey, const std::u16string& queue,
                           std::int32_t copies = 1);

std::string toUtf8(const std::u16string& text);  // for readable assertion output

}  // namespace kestrova::testing
