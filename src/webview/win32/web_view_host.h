#pragma once
// The admin web application in a WebView2 browser below the main window's status strip.
//
// The browser is created asynchronously through "WebView2Loader.dll" next to the executable,
// with its profile in the data directory's "WebView2" folder. The main window drives the
// retries: its timer IDT_WEBVIEW_WATCHDOG runs 10000 ms while a navigation is awaited and
// 3000 ms after a failure, and calls CreateWebView or ReloadWebView until a navigation
// succeeded. A failed creation step posts WM_APP_WEBVIEW_RETRY to the main window.
//
// The sign-in script runs only in documents of the admin web application's origin, and only
// that origin's top-level document can set the saved sign-in.

#include <windows.h>

namespace kestrova {

// The last navigation succeeded (stops the watchdog's retries).
extern bool navigationSucceeded;

// Starts creating the browser in the main window: true when a creation is running or the
// browser exists, false when it could not be requested (no loader, no entry point, or the
// loader refused at once).
bool CreateWebView();
// A browser exists.
bool WebViewExists();
// Reloads the page. A browser that refuses (its process is gone) is dropped and created
// again on the retry timer.
void ReloadWebView();
// Places the browser in bounds (client coordinates of the main window); an inverted
// rectangle (a minimised window) is given as an empty one.
void SetWebViewBounds(const RECT& bounds);
// Releases the browser and then its controller; nothing is created afterwards.
void ReleaseWebView();

}  // namespace kestrova
