/*
 * Forwards each value the page posts, unchanged, as messagePosted.
 */
#include "webview/web_message_bridge.h"

namespace kestrova {

void WebMessageBridge::postMessage(const QJsonValue& message)
{
    emit messagePosted(message);
}

}  // namespace kestrova
