#include "platform/error_text.h"

#include <windows.h>

#include "platform/wide_text_win32.h"

namespace kestrova {

// Windows and Winsock calls report their own numbers already.
int windowsErrorNumber(int systemError) { return systemError; }

std::string systemErrorText(int code)
{
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length != 0 && buffer != nullptr) text.assign(buffer, length);
    if (buffer != nullptr) LocalFree(buffer);
    // The system ends its texts with a line break; tabs are part of the text and stay.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    std::string narrow = narrowToUtf8(text);
    if (narrow.empty()) return "Unknown Windows error.";
    return narrow;
}

// GetAddrInfoW reports Winsock numbers, which the system describes like any other error.
std::string resolverErrorText(int code) { return systemErrorText(code); }

}  // namespace kestrova
