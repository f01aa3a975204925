/*
 * Holds the Windows shell's process-wide state and helpers: the main window handle, the close
 * permission, the single printer service, the data and runtime folders, and the UTF-8 conversions.
 */
#include "app/win32/shell_state.h"

#include <shlobj.h>

#include "service/printer_service.h"

namespace kestrova {

// Atomic because the service's threads read it when posting reports, while the UI thread sets it.
std::atomic<HWND> mainWindow{nullptr};
// It is read and written only in MainProc's handlers.
bool allowClose = false;

namespace {

// Constructed before wWinMain runs; the function-local static keeps any earlier use safe.
[[maybe_unused]] PrinterService& serviceBeforeMain = printerService();

}  // namespace

PrinterService& printerService()
{
    static PrinterService service;
    return service;
}

std::wstring GetDataDirectory()
{
    wchar_t folder[MAX_PATH] = {};
    // SHGetFolderPathW writes the per-user local application data folder into the zeroed buffer.
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    std::wstring directory = std::wstring(folder) + L"\\KestrovaDesktopNative";
    CreateDirectoryW(directory.c_str(), nullptr);  // an existing directory is fine
    return directory;
}

std::wstring ExecutablePath()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring GetRuntimeDirectory()
{
    std::wstring path = ExecutablePath();
    std::size_t cut = path.find_last_of(L"\\/");
    // The directory is everything before the last separator; for example, C:\App\k.exe gives
    // C:\App\print-runtime.
    std::wstring directory = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
    return directory + L"\\print-runtime";
}

std::wstring Utf8ToWide(const std::string& text)
{
    if (text.empty()) return {};
    // The first call measures the length and the second fills the string. A length of zero or less
    // means failure and gives an empty string.
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string WideToUtf8(const std::wstring& text)
{
    if (text.empty()) return {};
    // Same two-pass measure-and-fill as Utf8ToWide, in the other direction.
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    if (length <= 0) return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                        nullptr);
    return narrow;
}

}  // namespace kestrova
