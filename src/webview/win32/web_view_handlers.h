#pragma once
// The handlers of the browser's creation and navigation. Each is a COM object of its own
// (see ComHandler) that the runtime calls on the user-interface thread; they work on the
// host's shared state and the main window.

#include "webview/win32/com_handler.h"
#include "webview/win32/webview2_interfaces.h"

namespace kestrova {

// The environment is ready (or failed): asks it for a controller in the main window.
class EnvironmentHandler final
    : public ComHandler<EnvironmentHandler, webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                        webview2::IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> {
public:
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, webview2::ICoreWebView2Environment* environment) override;

private:
    friend ComHandler;
    ~EnvironmentHandler() = default;
};

// The controller is ready (or failed): keeps it and its browser, sizes it, registers the
// navigation and message handlers and navigates to the admin start URL.
class ControllerHandler final
    : public ComHandler<ControllerHandler, webview2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                        webview2::IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> {
public:
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, webview2::ICoreWebView2Controller* controller) override;

private:
    friend ComHandler;
    ~ControllerHandler() = default;
};

// A navigation of the browser completed: on success stops the watchdog and runs the sign-in
// script, on failure arms the 3-second retry.
class NavigationHandler final
    : public ComHandler<NavigationHandler, webview2::ICoreWebView2NavigationCompletedEventHandler,
                        webview2::IID_ICoreWebView2NavigationCompletedEventHandler> {
public:
    HRESULT STDMETHODCALLTYPE Invoke(webview2::ICoreWebView2* sender,
                                     webview2::ICoreWebView2NavigationCompletedEventArgs* arguments) override;

private:
    friend ComHandler;
    ~NavigationHandler() = default;
};

}  // namespace kestrova
