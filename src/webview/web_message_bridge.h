#pragma once
// The host end of window.chrome.webview.postMessage: the page's shim calls postMessage on
// this object through the web channel.

#include <QJsonValue>
#include <QObject>

namespace kestrova {

class WebMessageBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Called by the page with whatever value it posted; only strings are sign-ins.
    Q_INVOKABLE void postMessage(const QJsonValue& message);

signals:
    void messagePosted(const QJsonValue& message);
};

}  // namespace kestrova
