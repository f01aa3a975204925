// Loading and saving "printers.dat": read, decrypt, parse and validate; validate, serialise,
// encrypt and replace atomically. Every failure is shown to the user with its own text.
#include "settings/printer_settings_file.h"

#include <cerrno>
#include <filesystem>

#include "platform/atomic_file.h"
#include "platform/error_text.h"
#include "platform/paths.h"
#include "platform/protected_storage.h"
#include "service/json.h"
#include "settings/printer_settings_document.h"

namespace kestrova {

namespace {

constexpr char16_t kProtectionDescription[] = u"Kestrova Printer Settings";

// A function-local static created on first use; it holds only the reason of the last failed load,
// since save failures go to the presenter alone.
std::u16string& lastLoadError()
{
    static std::u16string text;
    return text;
}

PrinterSettingsErrorPresenter& errorPresenter()
{
    static PrinterSettingsErrorPresenter presenter;
    return presenter;
}

void showError(const std::u16string& text, void* owner)
{
    // An empty presenter drops the message; the caller's false result still reports the failure.
    if (errorPresenter()) errorPresenter()(text, owner);
}

bool failLoad(const std::u16string& text)
{
    // Kept for lastPrinterSettingsError, and shown without an owner window.
    lastLoadError() = text;
    showError(text, nullptr);
    return false;
}

bool failSave(const std::u16string& text, void* owner)
{
    showError(text, owner);
    return false;
}

// The message of each step of the replacement.
std::u16string replacementFailurePrefix(AtomicWriteStep step)
{
    // Create and write failures have their own wording; None and Replace both fall through to the
    // generic atomic-save text.
    switch (step) {
        case AtomicWriteStep::CreateTemporary:
            return u"Could not create protected printer settings file: ";
        case AtomicWriteStep::WriteTemporary:
            return u"Could not write protected printer settings: ";
        case AtomicWriteStep::None:
        case AtomicWriteStep::Replace:
            break;
    }
    return u"Could not atomically save printer settings: ";
}

// The plain document, or false after the failure has been reported.
bool readDocument(const std::string& path, std::string& document)
{
    std::string blob;
    bool notFound = false;
    int error = 0;
    ReadFailure failure = ReadFailure::None;
    if (!readWholeFile(path, kMaxPrinterSettingsFileBytes, blob, notFound, error, failure)) {
        // A missing file is not an error: the empty document tells loadPrinterSettings to return
        // an empty list.
        if (notFound) {
            document.clear();
            return true;
        }
        if (failure == ReadFailure::TooLarge) {
            return failLoad(u"Printer settings file has an invalid or unsupported size.");
        }
        if (failure == ReadFailure::Read) return failLoad(u"Could not read the complete printer settings file.");
        return failLoad(u"Could not open printer settings: " + windowsErrorText(error));
    }
    // An existing but empty file is refused, unlike a missing one, and reported with the same text
    // as an oversized file.
    if (blob.empty()) return failLoad(u"Printer settings file has an invalid or unsupported size.");

    std::string plain;
    if (!unprotectData(blob, plain, error)) {
        return failLoad(u"Windows could not decrypt printer settings for this user. The file has been preserved.");
    }
    // The encrypted-file limit of 34,603,008 bytes is larger than the plain-document limit of
    // 33,554,432, so the decrypted size is checked again before parsing.
    if (plain.size() > kMaxPrinterSettingsDocumentBytes) {
        return failLoad(u"Decrypted printer settings exceed the supported size. The file has been preserved.");
    }
    document = std::move(plain);
    return true;
}

}  // namespace

std::string printerSettingsPath()
{
    std::string directory = programDataDirectory();
    if (directory.empty()) return {};
    int error = 0;
    // The folder is created if needed and then checked, so a path comes back only when it exists
    // as a directory.
    if (!createDirectories(directory, error)) return {};
    std::error_code status;
    if (!std::filesystem::is_directory(directory, status)) return {};
    return joinPath(directory, "printers.dat");
}

bool loadPrinterSettings(std::vector<SavedPrinter>& printers)
{
    // Cleared at the start so a successful load leaves no stale reason behind.
    lastLoadError().clear();
    std::string path = printerSettingsPath();
    if (path.empty()) return failLoad(u"Could not access the Local AppData folder.");

    std::string document;
    if (!readDocument(path, document)) return false;
    // An empty document, from a missing file or one that decrypts to nothing, means no saved
    // printers.
    if (document.empty()) {
        printers.clear();
        return true;
    }

    std::vector<SavedPrinter> loaded;
    std::u16string reason;
    // Parsing and validation failures share one message, and printers is replaced only after both
    // pass.
    if (!parsePrinterDocument(document, loaded) || !validatePrinterList(loaded, reason)) {
        return failLoad(u"Printer settings have an unsupported version or invalid data. The file has been preserved.");
    }
    printers = std::move(loaded);
    return true;
}

bool savePrinterSettings(const std::vector<SavedPrinter>& printers, void* owner)
{
    std::u16string reason;
    std::string document;
    // Validation runs first so its own reason reaches the user; a serialisation failure after a
    // valid list gets the generic size text.
    bool valid = validatePrinterList(printers, reason);
    if (!valid || !serializePrinterDocument(printers, document)) {
        if (valid || reason.empty()) reason = u"settings are too large or could not be serialized";
        // The list's reasons end with a full stop of their own; the sentence adds one.
        if (reason.back() == u'.') reason.pop_back();
        return failSave(u"Cannot save printer settings: " + reason + u". No changes were saved.", owner);
    }

    std::string blob;
    int error = 0;
    // Encryption happens before the path is resolved, so an encryption failure neither creates the
    // folder nor touches the file.
    if (!protectData(document, kProtectionDescription, blob, error)) {
        return failSave(u"Windows could not encrypt printer settings: " + windowsErrorText(error), owner);
    }
    std::string path = printerSettingsPath();
    if (path.empty()) return failSave(u"Could not access the Local AppData folder.", owner);
    AtomicWriteStep failedStep = AtomicWriteStep::None;
    if (!replaceFileAtomically(path, blob, error, failedStep)) {
        return failSave(replacementFailurePrefix(failedStep) + windowsErrorText(error), owner);
    }
    return true;
}

std::u16string windowsErrorText(int code)
{
    // The strict conversion gives an empty string for invalid UTF-8, which then falls back to the
    // fixed text below.
    std::u16string text = utf8ToUtf16(systemErrorText(code));
    // Trailing line breaks and spaces are dropped so the text fits inside the sentences built
    // around it.
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) {
        text.pop_back();
    }
    if (text.empty()) return u"Unknown Windows error.";
    return text;
}

const std::u16string& lastPrinterSettingsError() { return lastLoadError(); }

void setPrinterSettingsErrorPresenter(PrinterSettingsErrorPresenter presenter)
{
    errorPresenter() = std::move(presenter);
}

}  // namespace kestrova
