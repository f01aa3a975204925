/*
 * Owns the browser through the shared WebViewState and a cached loader entry point. CreateWebView
 * marks a creation as running and hands off to the creation handlers, which fill the state.
 * ReloadWebView and SetWebViewBounds act only once a view or controller exists. ReleaseWebView
 * sets released so that late completions keep nothing. Failed steps hand their retries to the main
 * window through WM_APP_WEBVIEW_RETRY.
 */
#include "webview/win32/web_view_host.h"

#include <string>

#include "app/win32/shell_state.h"
#include "app/win32/window_messages.h"
#include "webview/win32/web_view_handlers.h"
#include "webview/win32/web_view_state.h"

namespace kestrova {

// Set by NavigationHandler and cleared whenever a browser is dropped or a navigation fails.
bool navigationSucceeded = false;

namespace {

using namespace webview2;

// The loader's entry point, looked up once it is found. A loaded library is never unloaded;
// one without the entry point is, so that a corrected file is picked up by a later retry.
CreateEnvironmentWithOptions findLoaderEntry()
{
    // Stays null after a failed lookup, so the next retry loads the library again.
    static CreateEnvironmentWithOptions entry = nullptr;
    if (entry != nullptr) return entry;
    std::wstring path = ExecutablePath();
    const std::size_t cut = path.find_last_of(L"\\/");
    path = (cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1)) + kLoaderLibrary;
    HMODULE library = LoadLibraryW(path.c_str());
    if (library == nullptr) return nullptr;
    FARPROC address = GetProcAddress(library, kLoaderEntryPoint);
    if (address == nullptr) {
        FreeLibrary(library);
        return nullptr;
    }
    entry = reinterpret_cast<CreateEnvironmentWithOptions>(reinterpret_cast<void*>(address));
    return entry;
}

template <typename Interface>
void releaseAndClear(Interface*& object)
{
    if (object == nullptr) return;
    Interface* held = object;
    // Cleared before Release, so the shared state never points at an object being released.
    object = nullptr;
    held->Release();
}

}  // namespace

WebViewState& webViewState()
{
    static WebViewState state;
    return state;
}

RECT WebViewArea(HWND window)
{
    RECT area{};
    GetClientRect(window, &area);
    // Only top moves. A client area shorter than the strip gives bottom = top, an empty rectangle
    // rather than an inverted one.
    area.top = kStatusStripHeight;
    if (area.bottom < area.top) area.bottom = area.top;
    if (area.right < area.left) area.right = area.left;
    return area;
}

void PostWebViewRetry()
{
    HWND window = mainWindow.load();
    if (window != nullptr) PostMessageW(window, WM_APP_WEBVIEW_RETRY, 0, 0);
}

void DropDeadWebView()
{
    WebViewState& state = webViewState();
    navigationSucceeded = false;
    releaseAndClear(state.view);
    // Closed while the pointer is still held, before its reference is dropped; the view was
    // already cleared.
    if (state.controller != nullptr) state.controller->Close();
    releaseAndClear(state.controller);
}

bool CreateWebView()
{
    WebViewState& state = webViewState();
    if (state.released) return false;
    // A second call while a creation runs, or after success, changes nothing and reports true.
    if (state.view != nullptr || state.creating) return true;
    // Set before the loader lookup, so every failure below must clear it again.
    state.creating = true;

    CreateEnvironmentWithOptions create = findLoaderEntry();
    if (create == nullptr) {
        state.creating = false;
        return false;
    }
    const std::wstring userDataFolder = GetDataDirectory() + L"\\WebView2";
    auto* handler = new EnvironmentHandler();
    const HRESULT result = create(nullptr, userDataFolder.c_str(), nullptr, handler);
    // The runtime holds its own reference while the creation runs.
    handler->Release();
    // A synchronous failure means EnvironmentHandler never runs, so creating is cleared here.
    if (FAILED(result)) {
        state.creating = false;
        return false;
    }
    return true;
}

bool WebViewExists() { return webViewState().view != nullptr; }

void ReloadWebView()
{
    WebViewState& state = webViewState();
    // Without a browser there is nothing to reload; creating one is CreateWebView's job.
    if (state.view == nullptr) return;
    if (SUCCEEDED(state.view->Reload())) return;
    // A browser whose process ended stays closed and refuses everything: make a new one.
    DropDeadWebView();
    PostWebViewRetry();
}

void SetWebViewBounds(const RECT& bounds)
{
    WebViewState& state = webViewState();
    if (state.controller == nullptr) return;
    RECT area = bounds;
    // Only the bottom-right corner is clamped, so an inverted rectangle becomes empty at its
    // top-left.
    if (area.bottom < area.top) area.bottom = area.top;
    if (area.right < area.left) area.right = area.left;
    state.controller->put_Bounds(area);
}

void ReleaseWebView()
{
    WebViewState& state = webViewState();
    // Set first, so any completion still arriving finds it; unlike DropDeadWebView, the controller
    // is not closed.
    state.released = true;
    releaseAndClear(state.view);
    releaseAndClear(state.controller);
}

}  // namespace kestrova
