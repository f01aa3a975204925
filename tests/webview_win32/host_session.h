#pragma once
// One run of kestrova.exe with the stand-in WebView2 loader: a copy of the program in a
// folder of its own (with or without "WebView2Loader.dll" beside it), a private Local AppData,
// the stand-in's record of every call, and its commands.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell_driver.h"
#include "webview2_standin_commands.h"

namespace kestrova::test {

struct StandInCall {
    std::uint64_t tick = 0;  // GetTickCount64 of the call
    std::string name;
    std::string detail;
};

class HostSession {
public:
    enum class Loader { Beside, Missing };
    explicit HostSession(Loader loader);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Starts the program and waits for its main window; false when it did not appear.
    bool start();
    // Copies the stand-in next to the program (it may already be running).
    bool placeLoader();

    HWND window() const { return mainWindow; }
    ShellProcess& process() { return *shell; }
    const PrivateAppData& appData() const { return data; }

    // Every call the stand-in recorded so far, in order.
    std::vector<StandInCall> calls() const;
    std::vector<StandInCall> calls(const std::string& name) const;
    // Waits until at least count calls of name were recorded.
    bool waitForCalls(const std::string& name, std::size_t count,
                      std::chrono::milliseconds deadline = std::chrono::seconds(15)) const;

    // A command to the stand-in inside the program (found once its first call created it).
    LRESULT send(standin::Command command, const std::wstring& argument = {});

    // Waits for creation attempt number `attempt`, completes the environment and the
    // controller with success and waits for the navigation to the start URL.
    bool createBrowser(std::size_t attempt = 1);
    // A navigation completion: "ok <address>" or "fail <address>".
    LRESULT navigated(bool success, const std::string& address);

    // The admin start URL and its origin, as this build has them.
    static std::string startUrl();
    static std::string adminOrigin();
    // The main window's client area below the status strip, as "left top right bottom".
    std::string expectedBounds() const;

private:
    HWND controlWindow();

    PrivateAppData data;
    std::wstring folder;
    std::wstring executable;
    std::wstring logFile;
    std::unique_ptr<ShellProcess> shell;
    HWND mainWindow = nullptr;
    HWND control = nullptr;
};

}  // namespace kestrova::test
