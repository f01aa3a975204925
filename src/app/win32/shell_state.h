#pragma once
// Process-wide state of the Windows shell: the one print job service, the main window, the
// close permission, the data and runtime directories, and the shell's lenient text
// conversions.

#include <windows.h>

#include <atomic>
#include <string>

namespace kestrova {

class PrinterService;

// The one service of the process: constructed during static initialisation, destroyed after
// wWinMain has returned (its destructor stops it again).
PrinterService& printerService();

// The main window; null until it is created, never reset afterwards. Read by the service
// callbacks on other threads.
extern std::atomic<HWND> mainWindow;
// The main window may really close: set by the accepted exit PIN and by the end of the session.
extern bool allowClose;

// Local AppData followed by "\KestrovaDesktopNative", created when missing (failures are
// ignored; an unknown folder yields "\KestrovaDesktopNative").
std::wstring GetDataDirectory();
// The executable's directory followed by "\print-runtime".
std::wstring GetRuntimeDirectory();
// The running executable's full path.
std::wstring ExecutablePath();

// UTF-8 <-> UTF-16 with the system's converter; invalid input is replaced, never an error.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// The u16string of the portable core and the wide string of the system hold the same units.
inline std::wstring toWide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }
inline std::u16string toU16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace kestrova
