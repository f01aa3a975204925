#pragma once
// Origins of web addresses (scheme, host, port), as a page's location.origin spells them.

#include <QString>
#include <QUrl>

namespace kestrova {

// "https://host" or "https://host:port" (the port only when it is not the scheme's default);
// empty for anything but http and https, whose origins are opaque.
QString webOrigin(const QUrl& url);
// True when both addresses have the same non-opaque origin.
bool sameWebOrigin(const QUrl& first, const QUrl& second);

}  // namespace kestrova
