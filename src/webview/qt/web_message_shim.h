#pragma once
// The script that gives every document of the web view window.chrome.webview.postMessage,
// carried to the host over the web channel. It runs at document creation in the page's own
// world, before any script of the page.

#include <QString>
#include <QWebEngineScript>

namespace kestrova {

// The name under which the host's WebMessageBridge is registered on the page's channel.
inline constexpr const char* kWebMessageObjectName = "kestrovaWebView";

// False when the web channel's client library could not be read from the resources.
bool makeWebMessageShim(QWebEngineScript& script);

}  // namespace kestrova
