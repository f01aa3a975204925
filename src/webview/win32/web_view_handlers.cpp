/*
 * Creates the browser in two asynchronous steps, environment then controller, and then follows
 * each navigation. Each creation step first checks released, so a completion arriving after the
 * main window is gone keeps nothing. A failed step clears creating and posts a retry to the main
 * window.
 */
#include "webview/win32/web_view_handlers.h"

#include <string>

#include "app/win32/shell_state.h"
#include "app/win32/window_messages.h"
#include "service/deployment.h"
#include "webview/win32/web_view_host.h"
#include "webview/win32/web_view_sign_in.h"
#include "webview/win32/web_view_state.h"

namespace kestrova {

using namespace webview2;

HRESULT EnvironmentHandler::Invoke(HRESULT result, ICoreWebView2Environment* environment)
{
    WebViewState& state = webViewState();
    // After release the pending creation ends here, and no controller is requested.
    if (state.released) {
        state.creating = false;
        return S_OK;
    }
    if (SUCCEEDED(result) && environment != nullptr) {
        auto* handler = new ControllerHandler();
        const HRESULT requested = environment->CreateCoreWebView2Controller(mainWindow.load(), handler);
        // Drops the reference that new gave; only references the runtime took keep the handler
        // alive.
        handler->Release();
        // On success creating stays true until ControllerHandler::Invoke clears it.
        if (SUCCEEDED(requested)) return requested;
        result = requested;
    } else if (SUCCEEDED(result)) {
        // Success with a null environment still counts as a failure.
        result = E_POINTER;
    }
    state.creating = false;
    PostWebViewRetry();
    return result;
}

HRESULT ControllerHandler::Invoke(HRESULT result, ICoreWebView2Controller* controller)
{
    WebViewState& state = webViewState();
    state.creating = false;
    // Not kept: the runtime lets go of a controller that nobody holds.
    if (state.released) return S_OK;
    if (FAILED(result) || controller == nullptr) {
        PostWebViewRetry();
        return FAILED(result) ? result : E_POINTER;
    }

    ICoreWebView2* view = nullptr;
    const HRESULT got = controller->get_CoreWebView2(&view);
    if (FAILED(got) || view == nullptr) {
        // A controller without its browser is of no use; a new creation starts over.
        if (view != nullptr) view->Release();
        PostWebViewRetry();
        return FAILED(got) ? got : E_POINTER;
    }
    // WebViewState holds one reference to each object: AddRef for the controller, while
    // get_CoreWebView2 already handed back view with one.
    controller->AddRef();
    state.controller = controller;
    state.view = view;

    HWND window = mainWindow.load();
    if (window != nullptr) controller->put_Bounds(WebViewArea(window));

    EventRegistrationToken token{};
    auto* navigation = new NavigationHandler();
    view->add_NavigationCompleted(navigation, &token);
    navigation->Release();
    auto* messages = new MessageHandler();
    view->add_WebMessageReceived(messages, &token);
    messages->Release();

    // A new browser has not loaded anything yet; the watchdog runs until NavigationHandler reports
    // a success.
    navigationSucceeded = false;
    if (window != nullptr) SetTimer(window, IDT_WEBVIEW_WATCHDOG, kNavigationWatchMs, nullptr);
    const std::wstring startUrl = Utf8ToWide(compiledDeployment().adminStartUrl);
    view->Navigate(startUrl.c_str());
    return S_OK;
}

HRESULT NavigationHandler::Invoke(ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* arguments)
{
    BOOL success = FALSE;
    // A missing argument or a failed read counts as a failed navigation.
    if (arguments == nullptr || FAILED(arguments->get_IsSuccess(&success))) success = FALSE;
    HWND window = mainWindow.load();
    if (success) {
        navigationSucceeded = true;
        if (window != nullptr) KillTimer(window, IDT_WEBVIEW_WATCHDOG);
        ICoreWebView2* view = webViewState().view;
        // This runs after every successful navigation, reloads included; InjectSignInScript skips
        // documents outside the admin origin.
        if (view != nullptr) InjectSignInScript(*view);
    } else {
        navigationSucceeded = false;
        // Rearms the same timer with the retry period, replacing any watch still running.
        if (window != nullptr) SetTimer(window, IDT_WEBVIEW_WATCHDOG, kWebViewRetryMs, nullptr);
    }
    return S_OK;
}

}  // namespace kestrova
