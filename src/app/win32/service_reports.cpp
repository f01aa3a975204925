#include "app/win32/service_reports.h"

#include <memory>

#include "app/win32/shell_state.h"
#include "app/win32/window_messages.h"

namespace kestrova {

namespace {

// Posts payload to the main window; on success the window owns it, otherwise it is deleted here.
template <typename Payload>
void postToMainWindow(UINT message, std::unique_ptr<Payload> payload)
{
    HWND window = mainWindow.load();
    if (window == nullptr) return;
    if (PostMessageW(window, message, 0, reinterpret_cast<LPARAM>(payload.get()))) payload.release();
}

}  // namespace

void StatusAdapter(const PrinterService::Status& status)
{
    postToMainWindow(WM_APP_SERVICE_STATUS, std::make_unique<PrinterService::Status>(status));
}

std::wstring JobResultLine(const PrinterService::JobResult& result)
{
    std::string line = result.printed ? result.jobId + " printed" : result.jobId + " failed: " + result.message;
    return Utf8ToWide(line);
}

void JobResultAdapter(const PrinterService::JobResult& result)
{
    postToMainWindow(WM_APP_JOB_RESULT, std::make_unique<std::wstring>(JobResultLine(result)));
}

int DrainServiceReports(HWND window)
{
    int removed = 0;
    // A pending quit request is handed out by every filtered peek; it is not a report, and
    // it must reach the message loop after the drain.
    bool quit = false;
    WPARAM quitCode = 0;
    MSG message;
    while (PeekMessageW(&message, window, WM_APP_SERVICE_STATUS, WM_APP_SERVICE_STATUS, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quit = true;
            quitCode = message.wParam;
            continue;
        }
        delete reinterpret_cast<PrinterService::Status*>(message.lParam);
        ++removed;
    }
    while (PeekMessageW(&message, window, WM_APP_JOB_RESULT, WM_APP_JOB_RESULT, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quit = true;
            quitCode = message.wParam;
            continue;
        }
        delete reinterpret_cast<std::wstring*>(message.lParam);
        ++removed;
    }
    if (quit) PostQuitMessage(static_cast<int>(quitCode));
    return removed;
}

}  // namespace kestrova
