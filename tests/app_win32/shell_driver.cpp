/*
 * Implements the helpers that drive the program from the test process. ShellProcess creates the
 * process, finds its visible top-level windows by enumerating them and matching owner process,
 * class and title, and reads message boxes through their static controls. The free helpers act on
 * controls only through window messages. Sends use a timeout so a hung program cannot stall the
 * tests, and clicks and keys are posted so modal windows they open cannot block the caller.
 * PrivateAppData points the user's Local AppData shell folder and this process's override at a
 * fresh temporary folder, then puts both back and deletes the folder.
 */
#include "shell_driver.h"

#include <shlobj.h>

#include <atomic>
#include <thread>

#include "platform/paths.h"
#include "platform/wide_text_win32.h"

namespace kestrova::test {

namespace {

// The registry key whose "Local AppData" value, as an expandable string, sets the Local AppData
// folder for programs started afterwards.
constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t kLocalAppData[] = L"Local AppData";
// The system's own value, restored even when an earlier run ended without restoring it.
constexpr wchar_t kDefaultLocalAppData[] = L"%USERPROFILE%\\AppData\\Local";

void setShellFolder(const std::wstring& path)
{
    // The size is in bytes and includes the terminating null: (length + 1) * sizeof(wchar_t).
    RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, kLocalAppData, REG_EXPAND_SZ, path.c_str(),
                    static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
}

// The criteria for one EnumWindows pass and the first window that matched them. anyTitle skips the
// title comparison.
struct Search {
    DWORD processId;
    std::wstring className;
    std::wstring title;
    bool anyTitle;
    HWND found = nullptr;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM parameter)
{
    auto& search = *reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // Windows of other processes and hidden windows are skipped; TRUE keeps the enumeration going.
    if (owner != search.processId || !IsWindowVisible(window)) return TRUE;
    if (className(window) != search.className) return TRUE;
    if (!search.anyTitle && windowText(window) != search.title) return TRUE;
    search.found = window;
    // Returning FALSE stops EnumWindows at the first match.
    return FALSE;
}

// Collects the non-empty texts of "Static" children, in enumeration order, and always continues.
BOOL CALLBACK collectStatic(HWND child, LPARAM parameter)
{
    auto& texts = *reinterpret_cast<std::vector<std::wstring>*>(parameter);
    if (className(child) == L"Static") {
        std::wstring text = windowText(child);
        if (!text.empty()) texts.push_back(text);
    }
    return TRUE;
}

}  // namespace

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    // The condition is checked before the deadline on every pass, so it runs at least once, even
    // with a deadline of zero, and once more after the last sleep.
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);  // polling interval, not a wait for an outcome
    }
}

PrivateAppData::PrivateAppData()
{
    // The counter keeps folder names apart when one process creates several of these objects;
    // process id and tick count keep them apart across processes.
    static std::atomic<int> counter{0};
    wchar_t temporary[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temporary);
    directory = std::wstring(temporary) + L"kestrova-shell-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
    CreateDirectoryW(directory.c_str(), nullptr);
    // The shell folder setting reaches programs started later; the override serves this process's
    // own settings calls.
    setShellFolder(directory);
    setLocalAppDataOverride(narrowToUtf8(directory));
}

PrivateAppData::~PrivateAppData()
{
    setLocalAppDataOverride({});
    // Restores the system's expandable default rather than any earlier value.
    setShellFolder(kDefaultLocalAppData);
    std::wstring from = directory;
    // c_str() adds the second null after the pushed one.
    from.push_back(L'\0');  // the list ends with two nulls
    SHFILEOPSTRUCTW remove{};
    remove.wFunc = FO_DELETE;
    remove.pFrom = from.c_str();
    // FOF_NO_UI deletes without confirmations or progress windows.
    remove.fFlags = FOF_NO_UI;
    SHFileOperationW(&remove);
}

std::wstring ShellProcess::executablePath()
{
    std::wstring path = widenUtf8(KESTROVA_SHELL_EXECUTABLE);
    for (wchar_t& c : path) {
        // The path comes from the build-defined KESTROVA_SHELL_EXECUTABLE, with forward slashes
        // turned into backslashes.
        if (c == L'/') c = L'\\';
    }
    return L"Z:" + path;
}

ShellProcess::ShellProcess() : ShellProcess(executablePath()) {}

ShellProcess::ShellProcess(const std::wstring& path)
{
    // Quotes the path so the program sees it as one argument even when it contains spaces.
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // CreateProcessW may write into its command line, so a writable buffer from data() is passed.
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        // A zeroed record makes started() false and lets the destructor return early.
        process = {};
    }
}

ShellProcess::~ShellProcess()
{
    if (process.hProcess == nullptr) return;
    if (running()) {
        // A program still running at the end of a test is ended with exit code 99, and the wait
        // allows up to 10 seconds for it to go.
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 10000);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

bool ShellProcess::running() const
{
    // A zero-timeout wait returns WAIT_TIMEOUT exactly while the process has not ended.
    return process.hProcess != nullptr && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT;
}

long ShellProcess::waitForExit(std::chrono::milliseconds deadline)
{
    // Any result other than WAIT_OBJECT_0, a timeout or a failed wait, gives -1.
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(deadline.count())) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<long>(code);
}

HWND ShellProcess::findWindow(const std::wstring& windowClass, const std::wstring& title) const
{
    // An empty title sets anyTitle, so the class alone decides the match.
    Search search{process.dwProcessId, windowClass, title, title.empty()};
    EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND ShellProcess::waitForWindow(const std::wstring& windowClass, const std::wstring& title,
                                 std::chrono::milliseconds deadline) const
{
    HWND found = nullptr;
    // The lambda stores each search result in found, so a timeout returns null.
    waitUntil([&] { return (found = findWindow(windowClass, title)) != nullptr; }, deadline);
    return found;
}

HWND ShellProcess::mainWindow(std::chrono::milliseconds deadline) const
{
    return waitForWindow(L"KestrovaDesktopNative", L"Kestrova", deadline);
}

MessageBoxSeen ShellProcess::waitForMessageBox(const std::wstring& caption, std::chrono::milliseconds deadline) const
{
    MessageBoxSeen box;
    // "#32770" is the system dialog class that message boxes use; the caption is matched as the
    // title.
    box.window = waitForWindow(L"#32770", caption, deadline);
    // With no box, text stays empty and window null.
    if (box.window == nullptr) return box;
    // The text may not be readable at once, so it is polled with waitUntil's default deadline; if
    // none appears, text stays empty.
    box.caption = caption;
    // The text is the box's one non-empty static control; the icon's static has no text.
    waitUntil([&] {
        std::vector<std::wstring> texts;
        EnumChildWindows(box.window, collectStatic, reinterpret_cast<LPARAM>(&texts));
        if (texts.empty()) return false;
        box.text = texts.front();
        return true;
    });
    return box;
}

// Matches a dialog of this process with any caption.
bool ShellProcess::anyMessageBox() const { return findWindow(L"#32770") != nullptr; }

HWND ShellProcess::focusedControl(HWND anyWindowOfThread) const
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    // Asks the GUI thread that owns the given window, which works across processes; it returns
    // null when that thread cannot be queried.
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(anyWindowOfThread, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

std::wstring windowText(HWND window)
{
    wchar_t buffer[4096] = {};
    DWORD_PTR copied = 0;
    // A hung or failing window yields an empty string after at most 5 seconds instead of blocking.
    // At most 4095 characters are read.
    if (!SendMessageTimeoutW(window, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer),
                             SMTO_ABORTIFHUNG, 5000, &copied)) {
        return {};
    }
    // copied holds the number of characters copied, without the null.
    return std::wstring(buffer, copied);
}

std::wstring className(HWND window)
{
    wchar_t buffer[256] = {};
    int length = GetClassNameW(window, buffer, static_cast<int>(std::size(buffer)));
    // A failed lookup returns 0 and gives an empty name.
    return std::wstring(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

void typeText(HWND control, const std::wstring& text)
{
    DWORD_PTR result = 0;
    // Sent, not posted, so the text is in place when the call returns, unless the window failed to
    // answer within 5 seconds.
    SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 5000,
                        &result);
}

void click(HWND parent, int id)
{
    // Posted: the handler may open a modal window and would keep a sent message waiting.
    PostMessageW(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(parent, id)));
}

void pressKey(HWND control, UINT virtualKey)
{
    // lParam 1 is a repeat count of one; the key-up value also sets the previous-state and
    // transition bits a real release carries.
    PostMessageW(control, WM_KEYDOWN, virtualKey, 1);
    PostMessageW(control, WM_KEYUP, virtualKey, 0xC0000001);
}

void answer(const MessageBoxSeen& box, int button)
{
    // The box handles the button's command as if the button had been clicked. The button must
    // exist on the box, since GetDlgItem looks it up there.
    PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box.window, button)));
}

void requestClose(HWND window) { PostMessageW(window, WM_CLOSE, 0, 0); }

RECT placeInParent(HWND control)
{
    RECT bounds{};
    GetWindowRect(control, &bounds);
    // A null source means screen coordinates; the count 2 maps both corners of the RECT into the
    // parent's client area.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&bounds), 2);
    return bounds;
}

int clientWidth(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    return client.right - client.left;
}

}  // namespace kestrova::test
