#pragma once
// The printer settings window of the Windows shell: a modal window in which staff add, edit
// and remove receipt printers and send a test print. Every change is written to
// "printers.dat" at once and followed by onSaved.

#include <windows.h>

#include <functional>

namespace kestrova {

inline constexpr wchar_t kPrinterSettingsClass[] = L"KestrovaNativePrinterSettings";
inline constexpr wchar_t kPrinterSettingsTitle[] = L"Printer Settings";
// Posted by the test-print worker; lParam: the finished TestPrintJob, owned by the receiver.
inline constexpr UINT WM_TEST_PRINT_DONE = WM_APP + 27;

// Loads the saved list (a failed load has shown its box, and the window does not open),
// shows the window owned by owner (disabled meanwhile) and returns when it has closed.
// onSaved may be empty; it runs on this thread after every successful save.
void openPrinterSettingsWindow(HWND owner, std::function<void()> onSaved);

}  // namespace kestrova
