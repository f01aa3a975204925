#pragma once
// UTF-8 <-> UTF-16 for the Windows platform files, which talk to the system's wide-character
// calls. Strict: invalid input gives an empty result.

#include <string>

namespace kestrova {

std::wstring widenUtf8(const std::string& text);
std::string narrowToUtf8(const wchar_t* text, std::size_t length);
inline std::string narrowToUtf8(const std::wstring& text) { return narrowToUtf8(text.data(), text.size()); }

}  // namespace kestrova
