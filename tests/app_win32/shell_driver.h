#pragma once
// Drives a running kestrova.exe from another process, the way a person or the system would:
// windows are found by class and title, controls by id; texts are read and typed, buttons
// clicked, keys pressed and message boxes answered with window messages.

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kestrova::test {

using namespace std::chrono_literals;

// Polls condition until it holds or the deadline passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 15s);

// A private Local AppData folder for the lifetime of this object. This process's own
// settings calls use it; for the programs it starts, the user's shell folder is pointed at it
// too and put back to the system's default afterwards (suites that do so run alone).
class PrivateAppData {
public:
    PrivateAppData();
    ~PrivateAppData();
    PrivateAppData(const PrivateAppData&) = delete;
    PrivateAppData& operator=(const PrivateAppData&) = delete;

    const std::wstring& path() const { return directory; }
    // The program's data directory inside it.
    std::wstring dataDirectory() const { return directory + L"\\KestrovaDesktopNative"; }

private:
    std::wstring directory;
};

// A message box shown by the program.
struct MessageBoxSeen {
    HWND window = nullptr;
    std::wstring caption;
    std::wstring text;
};

class ShellProcess {
public:
    // Starts kestrova.exe (the build's, or a copy elsewhere); the process is terminated by
    // the destructor if it still runs.
    ShellProcess();
    explicit ShellProcess(const std::wstring& executable);
    ~ShellProcess();
    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;

    static std::wstring executablePath();

    bool started() const { return process.hProcess != nullptr; }
    DWORD id() const { return process.dwProcessId; }
    bool running() const;
    // Waits for the process to end; its exit code, or -1 when it did not end in time.
    long waitForExit(std::chrono::milliseconds deadline = 15s);

    // The process's visible top-level window of class (and title, when given).
    HWND findWindow(const std::wstring& className, const std::wstring& title = {}) const;
    HWND waitForWindow(const std::wstring& className, const std::wstring& title = {},
                       std::chrono::milliseconds deadline = 15s) const;
    HWND mainWindow(std::chrono::milliseconds deadline = 15s) const;

    // A message box of the process with this caption, or none after the deadline.
    MessageBoxSeen waitForMessageBox(const std::wstring& caption, std::chrono::milliseconds deadline = 15s) const;
    bool anyMessageBox() const;

    // The control that has the keyboard focus in the process's user-interface thread.
    HWND focusedControl(HWND anyWindowOfThread) const;

private:
    PROCESS_INFORMATION process{};
};

std::wstring windowText(HWND window);
std::wstring className(HWND window);
// Replaces a control's text, as typing it would leave it.
void typeText(HWND control, const std::wstring& text);
// A click on the control id of parent, delivered as the notification the click produces.
void click(HWND parent, int id);
// A key press in a control, through the owning thread's message loop.
void pressKey(HWND control, UINT virtualKey);
// Answers a message box with one of its buttons (IDOK, IDYES, IDNO).
void answer(const MessageBoxSeen& box, int button);
// Closes a window as its close box would.
void requestClose(HWND window);
// A control's rectangle in its parent's client coordinates.
RECT placeInParent(HWND control);
int clientWidth(HWND window);

}  // namespace kestrova::test
