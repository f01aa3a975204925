#pragma once
// The web view host of the Windows shell, as the main window uses it. This build has no
// browser engine yet: creation always fails, so the main window's retry timer keeps trying,
// and nothing is ever created, reloaded, sized or released.

#include <windows.h>

namespace kestrova {

// The last navigation succeeded (stops the watchdog's retries).
extern bool navigationSucceeded;

// Starts creating the browser in the main window; false when it could not even be requested.
bool CreateWebView();
// A browser exists.
bool WebViewExists();
// Reloads the admin page.
void ReloadWebView();
// Places the browser in bounds (client coordinates of the main window).
void SetWebViewBounds(const RECT& bounds);
// Releases the browser and then its controller.
void ReleaseWebView();

}  // namespace kestrova
