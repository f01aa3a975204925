// Origins as the page's location.origin spells them: the host compares them to decide where
// the saved sign-in may go, and the injected script compares them again in the page.

#include <gtest/gtest.h>

#include "engine_harness.h"
#include "webview/qt/web_origin.h"

namespace kestrova {
namespace {

TEST(WebOrigin, SpelledLikeThePageAndOpaqueForOtherSchemes)
{
    struct Case {
        const char* url;
        const char* origin;
    } cases[] = {
        {"https://LocalHost:18445/admin/?x=1#top", "https://localhost:18445"},
        {"https://example.com:443/", "https://example.com"},
        {"http://example.com:80/x", "http://example.com"},
        {"http://example.com:443/", "http://example.com:443"},
        {"https://[::1]:8443/", "https://[::1]:8443"},
        {"https://b\u00fccher.example/", "https://xn--bcher-kva.example"},
        {"about:blank", ""},
        {"file:///tmp/page.html", ""},
        {"data:text/html,hi", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(webOrigin(QUrl(QString::fromUtf8(c.url))), QString::fromUtf8(c.origin));
    }

    const QUrl admin(QStringLiteral("https://admin.example:8443/"));
    EXPECT_TRUE(sameWebOrigin(admin, QUrl(QStringLiteral("https://ADMIN.example:8443/orders?id=1"))));
    EXPECT_FALSE(sameWebOrigin(admin, QUrl(QStringLiteral("https://admin.example:8444/"))));
    EXPECT_FALSE(sameWebOrigin(admin, QUrl(QStringLiteral("http://admin.example:8443/"))));
    EXPECT_FALSE(sameWebOrigin(admin, QUrl(QStringLiteral("https://evil.admin.example:8443/"))));
    EXPECT_FALSE(sameWebOrigin(QUrl(QStringLiteral("about:blank")), QUrl(QStringLiteral("about:blank"))));
}

}  // namespace
}  // namespace kestrova
