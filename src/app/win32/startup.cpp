/*
 * Runs the whole Windows shell. A named mutex lets only the first instance run; a later one posts
 * a bring-to-front message to the existing window and returns. The first instance sets up COM,
 * loads the saved sign-in, registers autostart and creates the main window. It then sets the
 * service callbacks, starts the service and creates the web view. It pumps messages until the loop
 * ends, then uninitialises COM and releases the mutex.
 */
#include "app/win32/startup.h"

#include <objbase.h>

#include "app/win32/main_window.h"
#include "app/win32/printer_settings_handover.h"
#include "app/win32/service_reports.h"
#include "app/win32/shell_state.h"
#include "app/win32/window_messages.h"
#include "service/printer_service.h"
#include "webview/saved_sign_in.h"
#include "webview/win32/web_view_host.h"

namespace kestrova {

namespace {

// Another instance holds the mutex: ask its window to come to the front. The handle is
// closed by the caller.
void notifyFirstInstance()
{
    HWND first = FindWindowW(kMainWindowClass, nullptr);
    if (first != nullptr) PostMessageW(first, WM_APP_BRING_TO_FRONT, 0, 0);
}

void startService()
{
    PrinterService& service = printerService();
    std::string error;
    if (service.start(toU16(GetDataDirectory()), toU16(GetRuntimeDirectory()), error)) {
        ApplyPrinterSettings();
    } else {
        // Reaches the print status line as soon as the message loop runs.
        service.reportConnection(error, false);
    }
}

}  // namespace

void RegisterAutostart()
{
    std::wstring data = L"\"" + ExecutablePath() + L"\"";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

int RunShell(HINSTANCE instance)
{
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kSingleInstanceMutex);
    // GetLastError is read straight after CreateMutexW. If creation itself failed (null handle),
    // the shell still runs, just without the single-instance guard.
    if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        notifyFirstInstance();
        CloseHandle(mutex);
        return 0;
    }

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    LoadSavedSignIn();
    RegisterAutostart();

    RegisterMainWindowClass(instance);
    HWND window = CreateMainWindow(instance);

    // The callbacks are set before startService, so a start failure reported through
    // reportConnection already has an adapter to reach the window.
    printerService().setCallbacks(StatusAdapter, JobResultAdapter);
    startService();

    // A failed first web view creation starts the watchdog timer, which fires every
    // kWebViewRetryMs (3000 ms) on the main window.
    if (!CreateWebView()) SetTimer(window, IDT_WEBVIEW_WATCHDOG, kWebViewRetryMs, nullptr);

    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);

    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 on error; the > 0 test ends the loop on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    CoUninitialize();
    if (mutex != nullptr) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    return 0;
}

}  // namespace kestrova
