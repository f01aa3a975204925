/*
 * Prepares and drives one run of the program against the recording loader. The constructor copies
 * the program into its own folder under the private data directory and points the loader's log
 * variable at a file there. start launches the copy and keeps its main window, and the call
 * queries parse that log back into records. Commands reach the loader as WM_COPYDATA sent to its
 * hidden window, which is looked up by class and owning process once the first entry call has
 * created it. createBrowser and navigated combine log waits with those commands to walk the host
 * through creation and navigation.
 */
#include "host_session.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/wide_text_win32.h"
#include "service/deployment.h"

namespace kestrova::test {

namespace {

// Turns a build path with forward slashes into a Windows path on drive Z:, e.g. "/tmp/a.dll"
// becomes "Z:\tmp\a.dll".
std::wstring windowsPath(const char* buildPath)
{
    std::wstring path = widenUtf8(buildPath);
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return L"Z:" + path;
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so calls()
// then returns no records.
std::string readAll(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

HostSession::HostSession(Loader loader)
{
    folder = data.path() + L"\\program";
    // The program runs from its own folder, so whether WebView2Loader.dll is copied beside it
    // decides whether the loader can be found.
    CreateDirectoryW(folder.c_str(), nullptr);
    executable = folder + L"\\kestrova.exe";
    CopyFileW(ShellProcess::executablePath().c_str(), executable.c_str(), FALSE);
    logFile = data.path() + L"\\standin.log";
    // Inherited by the program, read by the stand-in on every call.
    SetEnvironmentVariableW(standin::kLogVariable, logFile.c_str());
    // With Loader::Missing the copy starts with no loader beside it, and a test can call
    // placeLoader later while the program runs.
    if (loader == Loader::Beside) placeLoader();
}

HostSession::~HostSession()
{
    // Ends the program first, then removes the variable from this process's environment so that
    // programs started afterwards do not inherit it.
    shell.reset();
    SetEnvironmentVariableW(standin::kLogVariable, nullptr);
}

bool HostSession::placeLoader()
{
    const std::wstring target = folder + L"\\WebView2Loader.dll";
    // The FALSE argument lets CopyFileW overwrite an existing file, so a second call replaces the
    // loader.
    return CopyFileW(windowsPath(KESTROVA_WEBVIEW2_STANDIN).c_str(), target.c_str(), FALSE) != FALSE;
}

bool HostSession::start()
{
    shell = std::make_unique<ShellProcess>(executable);
    if (!shell->started()) return false;
    mainWindow = shell->mainWindow();
    return mainWindow != nullptr;
}

std::vector<StandInCall> HostSession::calls() const
{
    std::vector<StandInCall> result;
    std::istringstream lines(readAll(logFile));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t first = line.find('\t');
        const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos) continue;  // a line still being written
        StandInCall call;
        call.tick = std::stoull(line.substr(0, first));
        call.name = line.substr(first + 1, second - first - 1);
        call.detail = line.substr(second + 1);
        result.push_back(call);
    }
    return result;
}

std::vector<StandInCall> HostSession::calls(const std::string& name) const
{
    std::vector<StandInCall> result;
    for (StandInCall& call : calls()) {
        if (call.name == name) result.push_back(std::move(call));
    }
    return result;
}

bool HostSession::waitForCalls(const std::string& name, std::size_t count, std::chrono::milliseconds deadline) const
{
    // Polls by parsing the whole log again on every check, until the count is reached or the
    // deadline passes.
    return waitUntil([&] { return calls(name).size() >= count; }, deadline);
}

HWND HostSession::controlWindow()
{
    // The cached handle is reused only while the window still exists; once it is gone, the search
    // runs again.
    if (control != nullptr && IsWindow(control)) return control;
    control = nullptr;
    waitUntil([&] {
        HWND candidate = nullptr;
        // Walks every top-level window of the loader's class and keeps the one owned by this
        // session's process, because other processes may own such a window too.
        while ((candidate = FindWindowExW(nullptr, candidate, standin::kControlWindowClass, nullptr)) != nullptr) {
            DWORD owner = 0;
            GetWindowThreadProcessId(candidate, &owner);
            if (owner == shell->id()) {
                control = candidate;
                return true;
            }
        }
        return false;
    });
    return control;
}

LRESULT HostSession::send(standin::Command command, const std::wstring& argument)
{
    HWND target = controlWindow();
    // Without a control window there is nothing to command, so the answer is the same as for a
    // command with nothing pending.
    if (target == nullptr) return standin::kNothingPending;
    COPYDATASTRUCT data{};
    data.dwData = static_cast<ULONG_PTR>(command);
    // The text is sent without a terminating null, and the receiver rebuilds it from cbData, e.g.
    // L"0" is 2 bytes.
    data.cbData = static_cast<DWORD>(argument.size() * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(argument.data());
    DWORD_PTR result = 0;
    // SMTO_ABORTIFHUNG with a 10000 ms limit keeps a hung program from blocking the test; a failed
    // or timed-out send also yields kNothingPending.
    if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 10000,
                             &result)) {
        return standin::kNothingPending;
    }
    return static_cast<LRESULT>(result);
}

bool HostSession::createBrowser(std::size_t attempt)
{
    // Counted before creation so that only a Navigate made by this attempt satisfies the final
    // wait, even when earlier attempts already navigated.
    const std::size_t navigations = calls("Navigate").size();
    if (!waitForCalls("CreateCoreWebView2EnvironmentWithOptions", attempt)) return false;
    // "0" parses as S_OK in the loader; the answer is the host handler's own return value, which
    // must also be S_OK.
    if (send(standin::Command::CompleteEnvironment, L"0") != S_OK) return false;
    if (send(standin::Command::CompleteController, L"0") != S_OK) return false;
    return waitForCalls("Navigate", navigations + 1);
}

LRESULT HostSession::navigated(bool success, const std::string& address)
{
    // The answer is the number of navigation handlers the loader called, or kNothingPending when
    // no browser exists.
    return send(standin::Command::CompleteNavigation, widenUtf8((success ? "ok " : "fail ") + address));
}

std::string HostSession::startUrl() { return compiledDeployment().adminStartUrl; }

std::string HostSession::adminOrigin()
{
    // "https://host[:port]/..." up to the path.
    const std::string url = startUrl();
    return url.substr(0, url.find('/', url.find("://") + 3));
}

std::string HostSession::expectedBounds() const
{
    RECT client{};
    GetClientRect(mainWindow, &client);
    // Only left, right and bottom come from the client rectangle; the top is the fixed 68 that
    // each recorded put_Bounds must show.
    return std::to_string(client.left) + " 68 " + std::to_string(client.right) + " " + std::to_string(client.bottom);
}

}  // namespace kestrova::test
