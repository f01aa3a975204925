/*
 * Keeps the saved sign-in in two process-wide strings and moves it to and from a protected file in
 * the program data directory. LoadSavedSignIn reads the file, unprotects it and decodes it into
 * the strings. SaveSignIn encodes the strings, protects them and replaces the file. The encode and
 * decode helpers define the length-prefixed layout that both paths share.
 */
#include "webview/saved_sign_in.h"

#include <cstdint>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/protected_storage.h"
#include "service/utf_conversion.h"

namespace kestrova {

namespace {

const char16_t* const kProtectionDescription = u"Kestrova Desktop";
const char* const kFileName = "credentials.dat";
// The file holds two short strings; anything near this size is not ours.
constexpr std::size_t kMaximumFileBytes = 16u * 1024u * 1024u;

}  // namespace

std::u16string& savedUsername()
{
    // A function-local static is created on first use and then shared by the loader, the saver and
    // the sign-in message handler.
    static std::u16string value;
    return value;
}

std::u16string& savedPassword()
{
    static std::u16string value;
    return value;
}

std::string credentialsFilePath()
{
    const std::string directory = programDataDirectory();
    if (directory.empty()) return {};
    return joinPath(directory, kFileName);
}

std::string encodeSignInContent(const std::string& usernameUtf8, const std::string& passwordUtf8)
{
    const auto length = static_cast<std::uint32_t>(usernameUtf8.size());
    std::string content;
    content.reserve(4 + usernameUtf8.size() + passwordUtf8.size());
    // Writes the length little-endian: a 300-byte user name gives the prefix bytes 0x2C 0x01 0x00
    // 0x00.
    for (int shift = 0; shift < 32; shift += 8) content.push_back(static_cast<char>((length >> shift) & 0xFF));
    content += usernameUtf8;
    content += passwordUtf8;
    return content;
}

bool decodeSignInContent(const std::string& content, std::string& usernameUtf8, std::string& passwordUtf8)
{
    usernameUtf8.clear();
    passwordUtf8.clear();
    if (content.size() < 4) return false;
    std::uint64_t length = 0;
    // The 64-bit value keeps length + 4 from wrapping, even for the largest 32-bit prefix.
    for (int i = 0; i < 4; ++i) length |= std::uint64_t{static_cast<unsigned char>(content[i])} << (8 * i);
    if (length + 4 > content.size()) return false;
    usernameUtf8 = content.substr(4, static_cast<std::size_t>(length));
    // The password is whatever follows the user name, and may be empty.
    passwordUtf8 = content.substr(4 + static_cast<std::size_t>(length));
    return true;
}

void LoadSavedSignIn()
{
    // Both strings are cleared first, so every early return below leaves them empty.
    savedUsername().clear();
    savedPassword().clear();
    const std::string path = credentialsFilePath();
    if (path.empty()) return;

    std::string blob;
    bool notFound = false;
    int errorCode = 0;
    // notFound is not read here: a missing file and a read error both leave the sign-in empty.
    if (!readWholeFile(path, kMaximumFileBytes, blob, notFound, errorCode) || blob.empty()) return;

    std::string content;
    if (!unprotectData(blob, content, errorCode)) return;

    std::string username;
    std::string password;
    if (!decodeSignInContent(content, username, password)) return;
    savedUsername() = utf8ToUtf16Lenient(username);
    savedPassword() = utf8ToUtf16Lenient(password);
}

bool SaveSignIn()
{
    const std::string content =
        encodeSignInContent(utf16ToUtf8Lenient(savedUsername()), utf16ToUtf8Lenient(savedPassword()));
    std::string blob;
    int errorCode = 0;
    // Protection runs before the directory is created, so a protection failure creates nothing on
    // disk.
    if (!protectData(content, kProtectionDescription, blob, errorCode)) return false;

    const std::string directory = programDataDirectory();
    if (directory.empty() || !createDirectories(directory, errorCode)) return false;
    // Through a temporary file and a rename: a crash in the middle of a save must not cost
    // the sign-in that was already saved.
    return replaceFileAtomically(joinPath(directory, kFileName), blob, errorCode);
}

}  // namespace kestrova
