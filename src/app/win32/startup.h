#pragma once
// Start-up and shutdown of the Windows shell, from the single-instance mutex to the end of
// the message loop.

#include <windows.h>

#include <string>

namespace kestrova {

// The whole program: returns the process exit code, 0 in every case.
int RunShell(HINSTANCE instance);

// The Run value "Kestrova Desktop" under HKCU: the executable's quoted path; failures ignored.
void RegisterAutostart();
inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kRunValue[] = L"Kestrova Desktop";

}  // namespace kestrova
