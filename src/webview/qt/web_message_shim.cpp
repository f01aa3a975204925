/*
 * Builds the document-creation script that defines window.chrome.webview.postMessage on top of the
 * web channel's client library, which is read from Qt resources and embedded whole. Until the
 * channel hands over the registered bridge object, posted messages wait in the script's queue and
 * are then sent in order.
 */
#include "webview/qt/web_message_shim.h"

#include <QFile>

namespace kestrova {

namespace {

// Messages posted before the channel is up are kept and sent once it is.
const char* const kShimBody = R"JS(
  if (typeof qt === 'undefined' || !qt.webChannelTransport) return;
  var host = null;
  var pending = [];
  new QWebChannel(qt.webChannelTransport, function (channel) {
    host = channel.objects[%1];
    if (!host) return;
    pending.forEach(function (message) { host.postMessage(message); });
    pending = [];
  });
  var webview = {
    postMessage: function (message) {
      if (host) host.postMessage(message); else pending.push(message);
    }
  };
  if (typeof window.chrome !== 'object' || window.chrome === null) window.chrome = {};
  window.chrome.webview = webview;
)JS";

}  // namespace

bool makeWebMessageShim(QWebEngineScript& script)
{
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    // A failure to read the library returns false before the script is touched, so the caller's
    // script stays unchanged.
    if (!library.open(QIODevice::ReadOnly)) return false;
    const QString channelLibrary = QString::fromUtf8(library.readAll());
    if (channelLibrary.isEmpty()) return false;

    // One function scope keeps QWebChannel out of the page's globals.
    const QString source = QLatin1String("(function () {\n") + channelLibrary + QLatin1Char('\n') +
                           QString::fromLatin1(kShimBody).arg(QLatin1Char('\'') +
                                                              QLatin1String(kWebMessageObjectName) +
                                                              QLatin1Char('\'')) +
                           QLatin1String("})();\n");
    script.setName(QStringLiteral("kestrova-web-message-shim"));
    script.setSourceCode(source);
    // Injection at document creation in the main world puts the shim in place before the page's
    // own scripts run, in the same world the web channel is bound to.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    // Frames inside the page get no window.chrome.webview.
    script.setRunsOnSubFrames(false);
    return true;
}

}  // namespace kestrova
