#pragma once
// What the web view host and its handlers share, on the user-interface thread only.

#include <windows.h>

#include "webview/win32/webview2_interfaces.h"

namespace kestrova {

struct WebViewState {
    // Held with one reference each; a non-null view means the browser exists.
    webview2::ICoreWebView2Controller* controller = nullptr;
    webview2::ICoreWebView2* view = nullptr;
    // An asynchronous creation is under way.
    bool creating = false;
    // The main window is gone: completions that still arrive keep nothing.
    bool released = false;
};

WebViewState& webViewState();

// The main window's client area below the status strip; never inverted.
RECT WebViewArea(HWND window);
// Asks the main window to retry the creation in 3 seconds.
void PostWebViewRetry();
// Lets go of a browser that no longer works: closes its controller and releases both.
void DropDeadWebView();

}  // namespace kestrova
