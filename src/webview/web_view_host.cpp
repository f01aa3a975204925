// Placeholder until the web view host lands: no browser is shown.
#include "webview/web_view_host.h"

namespace kestrova {

struct WebViewHost::Impl {};

WebViewHost::WebViewHost(QWidget*, QString, QUrl) : impl(std::make_unique<Impl>()) {}
WebViewHost::~WebViewHost() = default;
bool WebViewHost::CreateWebView() { return false; }
void WebViewHost::reloadFromButton() {}
void WebViewHost::setBounds(const QRect&) {}
void WebViewHost::release() {}
bool WebViewHost::navigationSucceeded() const { return false; }

}  // namespace kestrova
