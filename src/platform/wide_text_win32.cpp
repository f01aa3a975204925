/*
 * Converts between UTF-8 and UTF-16 with the Windows code-page calls, each direction sizing the
 * output with a first call and filling it with a second; the strict flags make any invalid
 * sequence fail, and every failure returns an empty string, as empty input does.
 */
#include "platform/wide_text_win32.h"

#include <windows.h>

#include <climits>

namespace kestrova {

std::wstring widenUtf8(const std::string& text)
{
    // Longer inputs cannot be passed as the int length the calls take.
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), needed) != needed) {
        return {};
    }
    return wide;
}

std::string narrowToUtf8(const wchar_t* text, std::size_t length)
{
    if (length == 0 || length > INT_MAX) return {};
    const int size = static_cast<int>(length);
    int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, size, narrow.data(), needed, nullptr, nullptr) !=
        needed) {
        return {};
    }
    return narrow;
}

}  // namespace kestrova
