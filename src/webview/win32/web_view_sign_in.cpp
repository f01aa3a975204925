#include "webview/win32/web_view_sign_in.h"

#include <objbase.h>

#include <string>

#include "app/win32/shell_state.h"
#include "service/deployment.h"
#include "webview/address_origin.h"
#include "webview/sign_in_message.h"
#include "webview/sign_in_script.h"
#include "webview/win32/web_view_state.h"

namespace kestrova {

using namespace webview2;

namespace {

const std::string& adminOrigin()
{
    static const std::string origin = addressOrigin(compiledDeployment().adminStartUrl);
    return origin;
}

// A string the runtime allocated, converted and freed.
std::string takeString(LPWSTR text)
{
    if (text == nullptr) return {};
    std::string converted = WideToUtf8(text);
    CoTaskMemFree(text);
    return converted;
}

bool isAdminAddress(const std::string& address)
{
    return !adminOrigin().empty() && addressOrigin(address) == adminOrigin();
}

// The browser's top-level document (its address once a navigation has committed).
bool showsAdminDocument(ICoreWebView2& view)
{
    LPWSTR source = nullptr;
    const HRESULT result = view.get_Source(&source);
    const std::string address = takeString(source);
    return SUCCEEDED(result) && isAdminAddress(address);
}

}  // namespace

void InjectSignInScript(ICoreWebView2& view)
{
    // The saved password goes only to the admin web application, never to a site that a
    // link or a redirect led to.
    if (!showsAdminDocument(view)) return;
    std::string script;
    if (!restrictScriptToOrigin(adminOrigin(), SignInScript(), script)) return;
    const std::wstring wide = Utf8ToWide(script);
    view.ExecuteScript(wide.c_str(), nullptr);
}

HRESULT MessageHandler::Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* arguments)
{
    if (arguments == nullptr) return S_OK;
    ICoreWebView2* view = sender != nullptr ? sender : webViewState().view;
    // The sender's document must be the admin origin's, and so must the page around it: an
    // admin page framed by another site is not the admin web application.
    if (view == nullptr || !showsAdminDocument(*view)) return S_OK;
    LPWSTR source = nullptr;
    const HRESULT got = arguments->get_Source(&source);
    if (FAILED(got) || !isAdminAddress(takeString(source))) return S_OK;

    LPWSTR message = nullptr;
    const HRESULT read = arguments->TryGetWebMessageAsString(&message);
    const std::string text = takeString(message);
    if (FAILED(read) || message == nullptr) return S_OK;
    receiveSignInMessage(text);
    return S_OK;
}

}  // namespace kestrova
