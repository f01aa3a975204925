#pragma once
// The host end of window.chrome.webview.postMessage: the page's shim calls postMessage on
// this object through the web channel.
//
// Everything this object publishes (signals, properties) reaches every script of the page
// that opens the channel, so it publishes nothing: a posted message (a typed sign-in) goes
// to the host alone, through a plain callback, never back to the page as a signal.

#include <QJsonValue>
#include <QObject>
#include <functional>

namespace kestrova {

class WebMessageBridge : public QObject {
    Q_OBJECT
public:
    using Receiver = std::function<void(const QJsonValue&)>;

    explicit WebMessageBridge(Receiver receiver, QObject* parent = nullptr);

    // Called by the page with whatever value it posted; only strings are sign-ins.
    Q_INVOKABLE void postMessage(const QJsonValue& message);

private:
    Receiver receiver;
};

}  // namespace kestrova
