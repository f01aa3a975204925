#pragma once
// The main window's private messages, controls, timer and popup menu commands.

#include <windows.h>

namespace kestrova {

inline constexpr wchar_t kMainWindowClass[] = L"KestrovaDesktopNative";
inline constexpr wchar_t kMainWindowTitle[] = L"Kestrova";
inline constexpr wchar_t kSingleInstanceMutex[] = L"Local\\KestrovaDesktopNative.SingleInstance";
inline constexpr wchar_t kExitCode[] = L"6294";

inline constexpr UINT WM_APP_NOTIFY = WM_APP + 1;          // lParam: a mouse message code
inline constexpr UINT WM_APP_WEBVIEW_RETRY = WM_APP + 2;   // a web view creation failed
inline constexpr UINT WM_APP_BRING_TO_FRONT = WM_APP + 3;  // from a second instance
inline constexpr UINT WM_APP_SERVICE_STATUS = WM_APP + 4;  // lParam: heap PrinterService::Status
inline constexpr UINT WM_APP_JOB_RESULT = WM_APP + 5;      // lParam: heap std::wstring

inline constexpr int IDC_BUTTON_MINIMIZE = 1001;
inline constexpr int IDC_BUTTON_RELOAD = 1002;
inline constexpr int IDC_BUTTON_EXIT = 1003;
inline constexpr int IDC_BUTTON_PRINTERS = 1004;
inline constexpr int IDC_STATUS_PRINT = 1005;
inline constexpr int IDC_STATUS_API = 1006;
inline constexpr int IDC_STATUS_UPDATES = 1007;

inline constexpr UINT_PTR IDT_WEBVIEW_WATCHDOG = 3001;
inline constexpr UINT kWebViewRetryMs = 3000;
inline constexpr UINT kNavigationWatchMs = 10000;

inline constexpr UINT IDM_OPEN = 2001;
inline constexpr UINT IDM_EXIT = 2002;

inline constexpr int kStatusStripHeight = 68;
inline constexpr int kIconResource = 101;

}  // namespace kestrova
