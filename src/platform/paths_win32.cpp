/*
 * Finds the Windows folders the program keeps its files in and creates directory trees. Paths stay
 * UTF-8 and are widened only at the wide-character system calls. The local application data folder
 * comes from the shell unless a process-wide override, read and written under one mutex, is set.
 * The program data directory is a fixed subfolder of whichever of the two applies.
 */
#include "platform/paths.h"

#include <windows.h>
#include <shlobj.h>

#include <mutex>
#include <vector>

#include "platform/wide_text_win32.h"

namespace kestrova {

namespace {

std::string shellFolder(int folder)
{
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
    return narrowToUtf8(std::wstring(buffer));
}

bool isDirectory(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled
    // out first or a missing path would count as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::mutex& overrideMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& localAppDataOverride()
{
    static std::string path;
    return path;
}

}  // namespace

std::string localAppDataDirectory()
{
    {
        std::lock_guard<std::mutex> lock(overrideMutex());
        if (!localAppDataOverride().empty()) return localAppDataOverride();
    }
    return shellFolder(CSIDL_LOCAL_APPDATA);
}

void setLocalAppDataOverride(const std::string& path)
{
    std::lock_guard<std::mutex> lock(overrideMutex());
    localAppDataOverride() = path;
}

std::string programDataDirectory()
{
    std::string base = localAppDataDirectory();
    // An unknown base gives an empty result rather than a backslash-led subfolder that would
    // resolve against the current drive's root.
    if (base.empty()) return {};
    return base + "\\KestrovaDesktopNative";
}

// The roaming application data folder: kept apart from the data directory like its Linux twin.
std::string userConfigDirectory() { return shellFolder(CSIDL_APPDATA); }

bool createDirectories(const std::string& path, int& errorCode)
{
    errorCode = 0;
    std::wstring wide = widenUtf8(path);
    if (wide.empty()) {
        // widenUtf8 returns empty both for empty input and for invalid UTF-8, so the input itself
        // tells the two errors apart.
        errorCode = path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_NO_UNICODE_TRANSLATION;
        return false;
    }
    // The shell call wants a full path with backslashes only.
    for (auto& unit : wide) {
        if (unit == L'/') unit = L'\\';
    }
    DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        errorCode = static_cast<int>(GetLastError());
        return false;
    }
    std::wstring full(needed, L'\0');
    DWORD written = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    // The sizing call counts the terminator and the filling call does not, so a full fit returns
    // needed - 1; a result of needed or more means the buffer no longer sufficed.
    if (written == 0 || written >= needed) {
        errorCode = written == 0 ? static_cast<int>(GetLastError()) : ERROR_BUFFER_OVERFLOW;
        return false;
    }
    full.resize(written);
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();

    int result = SHCreateDirectoryExW(nullptr, full.c_str(), nullptr);
    if (result == ERROR_SUCCESS) return true;
    // A name that already exists is success only when it is a directory; an existing file keeps
    // the shell's error.
    if ((result == ERROR_ALREADY_EXISTS || result == ERROR_FILE_EXISTS) && isDirectory(full)) return true;
    errorCode = result;
    return false;
}

std::string joinPath(const std::string& directory, const std::string& name) { return directory + "\\" + name; }

std::u16string joinPath(const std::u16string& directory, const std::u16string& name)
{
    return directory + u"\\" + name;
}

std::string executableDirectory()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A length equal to the buffer size means the name was cut short, so the buffer doubles
        // from 260 upward; a name still cut short at 33280 units gives an empty result.
        if (length < buffer.size()) {
            std::wstring path(buffer.data(), length);
            std::size_t separator = path.find_last_of(L"\\/");
            if (separator == std::wstring::npos) return {};
            return narrowToUtf8(path.substr(0, separator));
        }
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace kestrova
