/*
 * Hands each value the page posts to the host's callback, and drops it when no callback was given.
 */
#include "webview/qt/web_message_bridge.h"

#include <utility>

namespace kestrova {

WebMessageBridge::WebMessageBridge(Receiver receiver, QObject* parent) : QObject(parent), receiver(std::move(receiver))
{
}

void WebMessageBridge::postMessage(const QJsonValue& message)
{
    if (receiver) receiver(message);
}

}  // namespace kestrova
