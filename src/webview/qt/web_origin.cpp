/*
 * Computes location.origin-style origins from parsed QUrl values; sameWebOrigin requires a
 * non-empty match.
 */
#include "webview/qt/web_origin.h"

namespace kestrova {

QString webOrigin(const QUrl& url)
{
    if (!url.isValid()) return {};
    const QString scheme = url.scheme().toLower();
    int defaultPort = 0;
    if (scheme == QLatin1String("https")) {
        defaultPort = 443;
    } else if (scheme == QLatin1String("http")) {
        defaultPort = 80;
    } else {
        return {};
    }
    // Punycode for international names, as the page sees them.
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty()) return {};
    // Only IPv6 hosts contain ':', and QUrl returns them without brackets, so the brackets are put
    // back to match location.origin.
    if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
    QString origin = scheme + QLatin1String("://") + host;
    const int port = url.port(defaultPort);
    if (port != defaultPort) origin += QLatin1Char(':') + QString::number(port);
    return origin;
}

bool sameWebOrigin(const QUrl& first, const QUrl& second)
{
    const QString origin = webOrigin(first);
    return !origin.isEmpty() && origin == webOrigin(second);
}

}  // namespace kestrova
