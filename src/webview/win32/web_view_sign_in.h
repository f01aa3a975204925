#pragma once
// The saved sign-in inside the browser: the script that fills and captures the login form,
// and the handler of the web messages it sends back. Both only deal with the admin web
// application's origin (scheme, host and port of the admin start URL).

#include "webview/win32/com_handler.h"
#include "webview/win32/webview2_interfaces.h"

namespace kestrova {

// Runs the sign-in script with the saved values when the browser shows a document of the
// admin origin. The script checks the origin again in the page when it starts, so a document
// that replaced the admin page in the meantime gets nothing.
void InjectSignInScript(webview2::ICoreWebView2& view);

// A string message from the admin origin's top-level document replaces the saved sign-in
// (and writes credentials.dat when both halves are non-empty); any other message, from
// another origin, from a frame, or not a string, changes nothing.
class MessageHandler final
    : public ComHandler<MessageHandler, webview2::ICoreWebView2WebMessageReceivedEventHandler,
                        webview2::IID_ICoreWebView2WebMessageReceivedEventHandler> {
public:
    HRESULT STDMETHODCALLTYPE Invoke(webview2::ICoreWebView2* sender,
                                     webview2::ICoreWebView2WebMessageReceivedEventArgs* arguments) override;

private:
    friend ComHandler;
    ~MessageHandler() = default;
};

}  // namespace kestrova
