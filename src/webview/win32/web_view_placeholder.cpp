/*
 * Stubs of the host: creation always fails, and every other call does nothing.
 */
#include "webview/win32/web_view_placeholder.h"

namespace kestrova {

bool navigationSucceeded = false;

bool CreateWebView() { return false; }

bool WebViewExists() { return false; }

void ReloadWebView() {}

void SetWebViewBounds(const RECT&) {}

void ReleaseWebView() {}

}  // namespace kestrova
