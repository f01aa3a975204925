// The web view's retry and watchdog cycle in the real engine: an admin site that is down at
// start, a navigation that never completes, a render process that dies, and release.

#include <gtest/gtest.h>

#include <signal.h>

#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <chrono>
#include <vector>

#include "admin_site.h"
#include "engine_harness.h"
#include "platform/paths.h"
#include "site_pages.h"
#include "test_ca.h"
#include "webview/saved_sign_in.h"
#include "webview/qt/web_view_host.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;
using webtest::AdminSite;
using webtest::waitForScript;
using webtest::waitUntil;

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

TEST(WebViewRetry, RetriesUntilTheSiteIsUpReloadsStalledNavigationsAndSurvivesItsRenderer)
{
    savedUsername() = u"bob";
    savedPassword() = u"hunter2";
    QWidget main;
    main.resize(1024, 768);
    main.show();

    AdminSite site(test::sharedTestCertificates());
    site.setPage("/", webtest::kLoginPage);
    const int port = webtest::unusedLoopbackPort();
    ASSERT_NE(port, 0);
    const QUrl start(QStringLiteral("https://127.0.0.1:%1/").arg(port));

    WebViewHost host(&main, QString::fromStdString(programDataDirectory() + "/WebView2"), start);
    std::vector<Clock::time_point> failures;
    ASSERT_TRUE(host.CreateWebView());
    QObject::connect(host.page(), &QWebEnginePage::loadFinished, [&failures](bool ok) {
        if (!ok) failures.push_back(Clock::now());
    });
    EXPECT_EQ(host.watchdogInterval(), WebViewHost::kNavigationWatchMs);

    // Nobody listens yet: every failed load is retried 3 seconds later.
    ASSERT_TRUE(waitUntil([&] { return failures.size() >= 3; }, 20000));
    EXPECT_FALSE(host.navigationSucceeded());
    EXPECT_EQ(host.watchdogInterval(), WebViewHost::kRetryAfterFailureMs);
    for (std::size_t i = 1; i < failures.size(); ++i) {
        const double gap = secondsBetween(failures[i - 1], failures[i]);
        EXPECT_GE(gap, 2.5) << "retry " << i;
        EXPECT_LT(gap, 8.0) << "retry " << i;
    }

    // The site comes up: the page appears without a new browser.
    QWebEngineView* const view = host.view();
    ASSERT_TRUE(site.start(port));
    ASSERT_TRUE(waitUntil([&] { return host.navigationSucceeded(); }, 15000));
    EXPECT_EQ(host.view(), view);
    EXPECT_EQ(host.watchdogInterval(), 0);
    ASSERT_TRUE(waitForScript(host.page(), "document.querySelector('#pass')?.value==='hunter2'"));

    // "Reload" whose navigation never completes is reloaded after 10 seconds.
    site.holdNextRequests("/", 1);
    const std::size_t requestsBefore = site.requestsFor("GET", "/").size();
    const Clock::time_point pressed = Clock::now();
    host.reloadFromButton();
    EXPECT_FALSE(host.navigationSucceeded());
    EXPECT_EQ(host.watchdogInterval(), WebViewHost::kNavigationWatchMs);
    ASSERT_TRUE(waitUntil([&] { return site.requestsFor("GET", "/").size() >= requestsBefore + 2; }, 25000));
    // The timer may fire a little early (coarse timers), but nowhere near the 3 s retry.
    const double waited = secondsBetween(pressed, site.requestsFor("GET", "/")[requestsBefore + 1].received);
    EXPECT_GE(waited, 9.0);
    EXPECT_LT(waited, 20.0);
    ASSERT_TRUE(waitUntil([&] { return host.navigationSucceeded(); }, 15000));
    ASSERT_TRUE(waitForScript(host.page(), "document.querySelector('#pass')?.value==='hunter2'"));

    // The render process dies: retried like a failed creation, and the page comes back.
    const qint64 renderer = host.page()->renderProcessPid();
    ASSERT_GT(renderer, 0);
    ASSERT_EQ(kill(static_cast<pid_t>(renderer), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !host.navigationSucceeded(); }, 10000));
    EXPECT_EQ(host.watchdogInterval(), WebViewHost::kRetryAfterFailureMs);
    ASSERT_TRUE(waitUntil([&] { return host.navigationSucceeded(); }, 15000));
    EXPECT_NE(host.page()->renderProcessPid(), renderer);
    ASSERT_TRUE(waitForScript(host.page(), "document.querySelector('#pass')?.value==='hunter2'"));

    // Released while the main window closes: no browser, no timer, no new creation.
    host.release();
    EXPECT_EQ(host.view(), nullptr);
    EXPECT_EQ(host.watchdogInterval(), 0);
    EXPECT_FALSE(host.CreateWebView());
    EXPECT_EQ(host.view(), nullptr);
}

}  // namespace
}  // namespace kestrova
