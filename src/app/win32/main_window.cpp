/*
 * Builds and drives the main window. MainProc creates the status strip on WM_CREATE, keeps the
 * buttons anchored to the right edge on WM_SIZE, and routes commands, tray clicks, timers and
 * service reports. Each service report arrives as a posted message whose lParam points to a heap
 * object; the handler takes ownership and deletes it after showing it. A close only minimises the
 * window unless allowClose has been set by a correct PIN or a confirmed end of session. WM_DESTROY
 * then stops the service, clears its callbacks, frees unread reports, releases the web view and
 * posts the quit.
 */
#include "app/win32/main_window.h"

#include <memory>
#include <string>

#include "app/win32/code_prompt.h"
#include "app/win32/printer_settings_handover.h"
#include "app/win32/service_reports.h"
#include "app/win32/shell_state.h"
#include "app/win32/window_messages.h"
#include "service/printer_service.h"
#include "settings/win32/printer_settings_window.h"
#include "webview/win32/web_view_host.h"

namespace kestrova {

namespace {

// One child control of the strip; id is also the control id used by GetDlgItem and WM_COMMAND.
struct StripControl {
    int id;
    const wchar_t* className;
    const wchar_t* text;
    int x, y, width, height;
};

// In creation order. Status lines are plain text: an ampersand in a service message is
// shown as it is, not taken as a mnemonic.
constexpr StripControl kStripControls[] = {
    {IDC_BUTTON_MINIMIZE, L"BUTTON", L"_", 1330, 5, 44, 30},
    {IDC_BUTTON_RELOAD, L"BUTTON", L"Reload", 1230, 5, 90, 30},
    {IDC_BUTTON_EXIT, L"BUTTON", L"Exit", 1160, 5, 62, 30},
    {IDC_BUTTON_PRINTERS, L"BUTTON", L"Printers", 1060, 5, 90, 30},
    {IDC_STATUS_API, L"STATIC", L"API: Checking...", 12, 11, 224, 24},
    {IDC_STATUS_UPDATES, L"STATIC", L"Print job updates: Connecting...", 240, 11, 245, 24},
    {IDC_STATUS_PRINT, L"STATIC", L"Print: Starting...", 12, 43, 720, 22},
};

// Each button's x as the client width minus this offset.
struct ButtonPlace {
    int id;
    int offset;
};
// Example: with a client 1424 pixels wide, Exit moves to x = 1424 - 218 = 1206.
constexpr ButtonPlace kButtonPlaces[] = {
    {IDC_BUTTON_MINIMIZE, 50}, {IDC_BUTTON_RELOAD, 148}, {IDC_BUTTON_EXIT, 218}, {IDC_BUTTON_PRINTERS, 316}};

void createStripControls(HWND window)
{
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    for (const StripControl& control : kStripControls) {
        // Only the first letter of className is checked: 'B' for BUTTON, otherwise STATIC.
        bool button = control.className[0] == L'B';
        // SS_LEFTNOWORDWRAP keeps each status on one row and clips the text that does not fit.
        DWORD style = WS_CHILD | WS_VISIBLE | (button ? BS_FLAT : SS_LEFTNOWORDWRAP | SS_NOPREFIX);
        CreateWindowExW(0, control.className, control.text, style, control.x, control.y, control.width,
                        control.height, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), instance,
                        nullptr);
    }
}

void setLine(HWND window, int id, const std::wstring& text) { SetDlgItemTextW(window, id, text.c_str()); }

void showStatus(HWND window, const PrinterService::Status& status)
{
    // printersConfigured is checked first, so an unconfigured service shows Not configured
    // whatever apiConnected says.
    setLine(window, IDC_STATUS_API,
            !status.printersConfigured ? L"API: Not configured"
            : status.apiConnected      ? L"API: Connected"
                                       : L"API: Not connected");
    setLine(window, IDC_STATUS_UPDATES,
            status.jobUpdatesConnected ? L"Print job updates: Connected" : L"Print job updates: Not connected");
    // status.message is UTF-8 and is converted; an empty message leaves only "Print: ".
    setLine(window, IDC_STATUS_PRINT, L"Print: " + Utf8ToWide(status.message));
}

void openWindow(HWND window)
{
    ShowWindow(window, SW_SHOW);
    // SW_SHOW alone does not restore a minimised window; SW_RESTORE returns it to its normal size.
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

void bringToFront(HWND window)
{
    ShowWindow(window, SW_SHOW);
    ShowWindow(window, SW_RESTORE);
    // Switching to HWND_TOPMOST and back raises the window above the others without leaving it
    // always on top.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
    BringWindowToTop(window);
    SetForegroundWindow(window);
}

void reloadOrCreateWebView()
{
    if (WebViewExists()) {
        ReloadWebView();
    } else {
        CreateWebView();
    }
}

void showPopupMenu(HWND window)
{
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, IDM_OPEN, L"Open Kestrova");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_EXIT, L"Exit (PIN required)");
    POINT cursor{};
    GetCursorPos(&cursor);
    // The window is made foreground first, so the menu closes when the user clicks elsewhere.
    SetForegroundWindow(window);
    // The choice reaches the window as WM_COMMAND with IDM_OPEN or IDM_EXIT and is handled in
    // onCommand, so the menu can be destroyed right away.
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
    DestroyMenu(menu);
}

void onCommand(HWND window, WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
        case IDC_BUTTON_MINIMIZE:
            ShowWindow(window, SW_MINIMIZE);
            return;
        case IDC_BUTTON_RELOAD:
            // The flag is cleared so that the watchdog reloads again unless a navigation succeeds
            // within kNavigationWatchMs.
            navigationSucceeded = false;
            reloadOrCreateWebView();
            SetTimer(window, IDT_WEBVIEW_WATCHDOG, kNavigationWatchMs, nullptr);
            return;
        case IDC_BUTTON_EXIT:
        case IDM_EXIT:
            // Both the strip's Exit button and the tray menu's Exit lead here. Only a correct PIN
            // sets allowClose, and the window is then destroyed directly.
            if (PromptForCode(L"Exit Kestrova", L"Enter PIN to close the program", kExitCode)) {
                allowClose = true;
                DestroyWindow(window);
            }
            return;
        case IDC_BUTTON_PRINTERS:
            // The printer settings are guarded by the same expected text as Exit. The settings
            // window is given ApplyPrinterSettings as its callback.
            if (PromptForCode(L"Printer Settings", L"Enter PIN to manage printers", kExitCode)) {
                openPrinterSettingsWindow(window, [] { ApplyPrinterSettings(); });
            }
            return;
        case IDM_OPEN:
            openWindow(window);
            return;
        default:
            // Any other id goes to the default handling.
            DefWindowProcW(window, WM_COMMAND, wParam, lParam);
            return;
    }
}

void onDestroy(HWND window)
{
    KillTimer(window, IDT_WEBVIEW_WATCHDOG);
    PrinterService& service = printerService();
    // The steps run in order: stop the service, clear its callbacks, drain the queued reports,
    // release the web view. PostQuitMessage comes last, so the outer loop sees the quit only after
    // this cleanup.
    service.stop();
    service.setCallbacks({}, {});
    // Reports posted before the callbacks went silent are freed unread.
    DrainServiceReports(window);
    ReleaseWebView();
    PostQuitMessage(0);
}

}  // namespace

void LayoutStatusStrip(HWND window, int clientWidth)
{
    // Each button keeps its current size; only x changes, measured from the right edge.
    for (const ButtonPlace& place : kButtonPlaces) {
        HWND button = GetDlgItem(window, place.id);
        RECT bounds{};
        GetWindowRect(button, &bounds);
        MoveWindow(button, clientWidth - place.offset, 5, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    }
    // The print line leaves 12 pixels on each side. Below 25 pixels its width is held at 1; for
    // example, a width of 20 gives 1 instead of -4.
    MoveWindow(GetDlgItem(window, IDC_STATUS_PRINT), 12, 43, clientWidth >= 25 ? clientWidth - 24 : 1, 22, TRUE);
}

LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_CREATE:
            createStripControls(window);
            return 0;
        case WM_SIZE: {
            // The size type is not looked at: minimising lays the strip out for an empty client.
            RECT client{};
            GetClientRect(window, &client);
            LayoutStatusStrip(window, client.right - client.left);
            // The web view fills the client area below the strip; for example, a client 900 pixels
            // high gives a view from y 68 to 900.
            HWND main = mainWindow.load();
            if (WebViewExists() && main != nullptr) {
                RECT bounds{};
                GetClientRect(main, &bounds);
                bounds.top = kStatusStripHeight;
                SetWebViewBounds(bounds);
            }
            return 0;
        }
        case WM_COMMAND:
            onCommand(window, wParam, lParam);
            return 0;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of wParam, so they are masked off before the
            // comparison.
            switch (wParam & 0xFFF0) {
                case SC_MAXIMIZE:
                    // Maximise requests are swallowed here, as well as removed from the system
                    // menu.
                    return 0;
                case SC_CLOSE:
                    // Close from the caption or Alt+F4 only minimises the window, so the service
                    // keeps running.
                    ShowWindow(window, SW_MINIMIZE);
                    return 0;
                default:
                    return DefWindowProcW(window, message, wParam, lParam);
            }
        case WM_CLOSE:
            // With allowClose set, DefWindowProcW destroys the window; otherwise WM_CLOSE only
            // minimises it.
            if (allowClose) return DefWindowProcW(window, message, wParam, lParam);
            ShowWindow(window, SW_MINIMIZE);
            return 0;
        case WM_ENDSESSION:
            // A cancelled end of session leaves the PIN in force.
            if (wParam) allowClose = true;
            return 0;
        case WM_TIMER:
            // The timer repeats: while navigationSucceeded stays false, each tick reloads or
            // creates the web view again.
            if (wParam == IDT_WEBVIEW_WATCHDOG && !navigationSucceeded) reloadOrCreateWebView();
            return 0;
        case WM_APP_NOTIFY:
            // Tray icon callback: lParam carries the mouse message. A right-click opens the menu
            // and a double-click opens the window.
            if (lParam == WM_RBUTTONUP) {
                showPopupMenu(window);
            } else if (lParam == WM_LBUTTONDBLCLK) {
                openWindow(window);
            }
            return 0;
        case WM_APP_WEBVIEW_RETRY:
            // SetTimer with the existing id replaces the watchdog's interval with the retry
            // interval.
            SetTimer(window, IDT_WEBVIEW_WATCHDOG, kWebViewRetryMs, nullptr);
            return 0;
        case WM_APP_BRING_TO_FRONT:
            bringToFront(window);
            return 0;
        case WM_APP_SERVICE_STATUS:
            if (lParam != 0) {
                // The unique_ptr deletes the posted copy once it has been shown.
                std::unique_ptr<PrinterService::Status> status(reinterpret_cast<PrinterService::Status*>(lParam));
                showStatus(window, *status);
            }
            return 0;
        case WM_APP_JOB_RESULT:
            if (lParam != 0) {
                std::unique_ptr<std::wstring> line(reinterpret_cast<std::wstring*>(lParam));
                setLine(window, IDC_STATUS_PRINT, L"Print job: " + *line);
            }
            return 0;
        case WM_DESTROY:
            onDestroy(window);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

void RegisterMainWindowClass(HINSTANCE instance)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = MainProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kMainWindowClass;
    RegisterClassW(&windowClass);
}

HWND CreateMainWindow(HINSTANCE instance)
{
    HWND window = CreateWindowExW(0, kMainWindowClass, kMainWindowTitle,
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 1440, 900, nullptr, nullptr, instance, nullptr);
    mainWindow.store(window);
    HMENU systemMenu = GetSystemMenu(window, FALSE);
    // Removing SC_CLOSE from the system menu also disables the close button on the caption.
    DeleteMenu(systemMenu, SC_CLOSE, MF_BYCOMMAND);
    DeleteMenu(systemMenu, SC_MAXIMIZE, MF_BYCOMMAND);
    return window;
}

}  // namespace kestrova
