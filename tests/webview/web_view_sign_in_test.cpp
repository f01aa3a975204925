// The saved sign-in in the real browser engine: capture from the admin login page, the file,
// refill after a restart of the host, the fill rules of the injected script, and the origin
// check that keeps the sign-in away from every other site, also while a navigation is under
// way, and the web channel that carries sign-ins to the host and nowhere else.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <memory>

#include "admin_site.h"
#include "engine_harness.h"
#include "platform/paths.h"
#include "site_pages.h"
#include "test_ca.h"
#include "webview/saved_sign_in.h"
#include "webview/sign_in_script.h"
#include "webview/qt/web_view_host.h"

namespace kestrova {
namespace {

using webtest::AdminSite;
using webtest::clickOn;
using webtest::evaluate;
using webtest::fieldValue;
using webtest::pressEnter;
using webtest::readCredentialsFile;
using webtest::typeInto;
using webtest::waitForScript;
using webtest::waitUntil;

const QString kScriptInstalled = QStringLiteral("window.__kvd===1");

QString profileDirectory()
{
    return QString::fromStdString(programDataDirectory() + "/WebView2");
}

// The main window as far as the web view is concerned: a parent with a client area.
struct MainWindowStandIn {
    MainWindowStandIn()
    {
        window.resize(1024, 768);
        window.show();
    }
    QWidget window;
};

std::unique_ptr<WebViewHost> startHost(QWidget& parent, const std::string& url)
{
    auto host = std::make_unique<WebViewHost>(&parent, profileDirectory(), QUrl(QString::fromStdString(url)));
    EXPECT_TRUE(host->CreateWebView());
    return host;
}

// Loads url in the host's page and waits until that navigation completed successfully on
// finalUrl (where a redirect may lead). The host sees the completion before this returns.
bool navigate(WebViewHost& host, const QUrl& url, const QUrl& finalUrl)
{
    QSignalSpy loads(host.page(), &QWebEnginePage::loadFinished);
    host.page()->load(url);
    return waitUntil([&] {
        return !loads.isEmpty() && loads.last().at(0).toBool() && host.page()->url() == finalUrl;
    });
}

bool navigate(WebViewHost& host, const QUrl& url)
{
    return navigate(host, url, url);
}

void setSavedSignIn(const std::u16string& user, const std::u16string& pass)
{
    savedUsername() = user;
    savedPassword() = pass;
    ASSERT_TRUE(SaveSignIn());
}

class WebViewSignIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedUsername().clear();
        savedPassword().clear();
        site.setPage("/", webtest::kLoginPage);
        ASSERT_TRUE(site.start());
    }

    QUrl siteUrl(const std::string& path) const { return QUrl(QString::fromStdString(site.url(path))); }

    AdminSite site{test::sharedTestCertificates()};
    MainWindowStandIn main;
};

TEST_F(WebViewSignIn, CapturesTypedSignInsAndFillsThemAgainAfterARestart)
{
    LoadSavedSignIn();
    ASSERT_EQ(savedUsername(), u"");

    auto host = startHost(main.window, site.url("/"));
    QSignalSpy messages(host.get(), &WebViewHost::webMessageHandled);
    QSignalSpy loads(host->page(), &QWebEnginePage::loadFinished);
    ASSERT_TRUE(waitForScript(host->page(), kScriptInstalled));
    // Nothing saved: nothing filled.
    EXPECT_EQ(fieldValue(host->page(), "#user"), "");
    EXPECT_EQ(fieldValue(host->page(), "#pass"), "");

    // Capture works all the same; here by clicking the submit button.
    ASSERT_TRUE(typeInto(host->view(), "#user", "alice@example.com"));
    ASSERT_TRUE(typeInto(host->view(), "#pass", "first secret"));
    const int loadsBefore = loads.count();
    clickOn(host->view(), "#submit");
    ASSERT_TRUE(waitUntil([&] { return messages.count() >= 1; }));
    EXPECT_TRUE(messages.at(0).at(0).toBool());
    std::string user;
    std::string pass;
    ASSERT_TRUE(readCredentialsFile(user, pass));
    EXPECT_EQ(user, "alice@example.com");
    EXPECT_EQ(pass, "first secret");
    // The page went on with its own submission, and the next page was filled from memory.
    ASSERT_TRUE(waitUntil([&] { return loads.count() > loadsBefore && loads.last().at(0).toBool(); }));
    EXPECT_EQ(site.requestsFor("POST", "/login").size(), 1u);
    ASSERT_TRUE(waitForScript(host->page(), "document.querySelector('#pass')?.value==='first secret'"));
    EXPECT_EQ(fieldValue(host->page(), "#user"), "alice@example.com");

    // Typing over the filled values and pressing Enter: non-ASCII text and the message
    // separator in the password.
    const QString newUser = QString::fromUtf16(u"J\u00fcrgen \u00d8deg\u00e5rd \u6f22\u5b57");
    const QString newPass = QString::fromUtf16(u"p|\u00e4 ss\U0001F600|");
    evaluate(host->page(), "document.querySelector('#user').select()");
    ASSERT_TRUE(typeInto(host->view(), "#user", newUser));
    evaluate(host->page(), "document.querySelector('#pass').select()");
    ASSERT_TRUE(typeInto(host->view(), "#pass", newPass));
    ASSERT_EQ(fieldValue(host->page(), "#user"), newUser);
    ASSERT_EQ(fieldValue(host->page(), "#pass"), newPass);
    const int before = messages.count();
    pressEnter(host->view());
    ASSERT_TRUE(waitUntil([&] { return messages.count() > before; }));
    ASSERT_TRUE(readCredentialsFile(user, pass));
    EXPECT_EQ(QString::fromStdString(user), newUser);
    EXPECT_EQ(QString::fromStdString(pass), newPass);

    // Restart: a new host after the saved sign-in was read back from the file. The browser
    // profile is persistent too: a cookie of the admin site is still there.
    evaluate(host->page(), "document.cookie='probe=kept; max-age=3600; secure'");
    host->release();
    host.reset();
    savedUsername().clear();
    savedPassword().clear();
    LoadSavedSignIn();
    EXPECT_EQ(QString::fromStdU16String(savedUsername()), newUser);
    EXPECT_EQ(QString::fromStdU16String(savedPassword()), newPass);

    host = startHost(main.window, site.url("/"));
    ASSERT_TRUE(waitForScript(host->page(), kScriptInstalled));
    ASSERT_TRUE(waitForScript(host->page(), "document.querySelector('#pass').value!==''"));
    EXPECT_EQ(fieldValue(host->page(), "#user"), newUser);
    EXPECT_EQ(fieldValue(host->page(), "#pass"), newPass);
    EXPECT_EQ(evaluate(host->page(), "document.cookie").toString(), "probe=kept");
    EXPECT_TRUE(QDir(profileDirectory()).exists(QStringLiteral("Cookies")));
}

TEST_F(WebViewSignIn, FillsOnlyEmptyFieldsAlsoInLateFormsAndInstallsItsListenersOnce)
{
    setSavedSignIn(u"bob", u"hunter2");
    site.setPage("/prefilled", webtest::kPrefilledPage);
    site.setPage("/late", webtest::kLateFormPage);
    site.setPage("/counting", webtest::kCountingPage);

    // "Reload" before the browser exists creates it and watches the navigation.
    WebViewHost host(&main.window, profileDirectory(), siteUrl("/"));
    host.reloadFromButton();
    ASSERT_NE(host.view(), nullptr);
    EXPECT_EQ(host.watchdogInterval(), WebViewHost::kNavigationWatchMs);
    EXPECT_EQ(host.view()->geometry(), QRect(0, 68, 1024, 700));
    host.setBounds(QRect(0, 68, 800, 500));
    EXPECT_EQ(host.view()->geometry(), QRect(0, 68, 800, 500));
    ASSERT_TRUE(waitForScript(host.page(), "document.querySelector('#pass')?.value==='hunter2'"));
    EXPECT_EQ(fieldValue(host.page(), "#user"), "bob");
    EXPECT_EQ(host.watchdogInterval(), 0);

    // A field that already holds text keeps it; the empty one is filled.
    ASSERT_TRUE(navigate(host, siteUrl("/prefilled")));
    ASSERT_TRUE(waitForScript(host.page(), "document.querySelector('#pass').value==='hunter2'"));
    // A change of the page's structure runs the fill again; the typed text still stays.
    evaluate(host.page(), "document.body.append(document.createElement('div'))");
    EXPECT_EQ(fieldValue(host.page(), "#user"), "someone-else@example.com");

    // A form that the page builds after loading is filled when it appears.
    ASSERT_TRUE(navigate(host, siteUrl("/late")));
    ASSERT_TRUE(waitForScript(host.page(), kScriptInstalled));
    EXPECT_EQ(fieldValue(host.page(), "#late-user"), "<missing>");
    evaluate(host.page(), "window.buildForm()");
    ASSERT_TRUE(waitForScript(host.page(), "document.querySelector('#late-pass')?.value==='hunter2'"));
    EXPECT_EQ(fieldValue(host.page(), "#late-user"), "bob");

    // Injecting a second time into the same document installs nothing more.
    ASSERT_TRUE(navigate(host, siteUrl("/counting")));
    ASSERT_TRUE(waitForScript(host.page(), kScriptInstalled));
    evaluate(host.page(), QString::fromStdString(SignInScript()));
    const QVariantMap counts = evaluate(host.page(), "window.counts").toMap();
    for (const char* name : {"click", "keydown", "focusout", "interval800", "observers"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(counts.value(name).toInt(), 1);
    }
    QSignalSpy messages(&host, &WebViewHost::webMessageHandled);
    evaluate(host.page(), "document.querySelector('#pass').focus()");
    pressEnter(host.view());
    ASSERT_TRUE(waitUntil([&] { return messages.count() >= 1; }));
    EXPECT_EQ(evaluate(host.page(), "window.counts.posted").toInt(), 1);
}

TEST_F(WebViewSignIn, OtherOriginsGetNoScriptAndCannotChangeTheSignIn)
{
    // Same host, another port: another origin.
    AdminSite other(test::sharedTestCertificates());
    other.setPage("/", webtest::kLoginPage);
    ASSERT_TRUE(other.start());
    site.setRedirect("/elsewhere", other.url("/"));
    setSavedSignIn(u"bob", u"hunter2");
    std::string fileUser;
    std::string filePass;

    auto host = startHost(main.window, site.url("/"));
    QSignalSpy messages(host.get(), &WebViewHost::webMessageHandled);
    ASSERT_TRUE(waitForScript(host->page(), "document.querySelector('#pass')?.value==='hunter2'"));

    const QUrl otherUrl(QString::fromStdString(other.url("/")));
    struct Route {
        const char* name;
        QUrl url;
    } routes[] = {{"link", otherUrl}, {"redirect", siteUrl("/elsewhere")}};
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        ASSERT_TRUE(navigate(*host, route.url, otherUrl));
        // Scripts run in order: had the sign-in script been sent, it would have run by now.
        EXPECT_EQ(evaluate(host->page(), "typeof window.__kvd").toString(), "undefined");
        EXPECT_EQ(fieldValue(host->page(), "#user"), "");
        EXPECT_EQ(fieldValue(host->page(), "#pass"), "");

        // The other site posts a sign-in of its own through the same channel.
        const int before = messages.count();
        evaluate(host->page(), "window.chrome.webview.postMessage(btoa('mallory')+'|'+btoa('stolen'))");
        ASSERT_TRUE(waitUntil([&] { return messages.count() > before; }));
        EXPECT_FALSE(messages.last().at(0).toBool());
        EXPECT_EQ(savedUsername(), u"bob");
        EXPECT_EQ(savedPassword(), u"hunter2");
        ASSERT_TRUE(readCredentialsFile(fileUser, filePass));
        EXPECT_EQ(fileUser, "bob");
        EXPECT_EQ(filePass, "hunter2");
    }

    // Back on the admin site, its messages are taken, but only strings.
    ASSERT_TRUE(navigate(*host, siteUrl("/")));
    ASSERT_TRUE(waitForScript(host->page(), kScriptInstalled));
    int before = messages.count();
    evaluate(host->page(), "window.chrome.webview.postMessage({user: 'carol'})");
    ASSERT_TRUE(waitUntil([&] { return messages.count() > before; }));
    EXPECT_FALSE(messages.last().at(0).toBool());
    before = messages.count();
    evaluate(host->page(), "window.chrome.webview.postMessage(btoa('carol')+'|'+btoa('pw'))");
    ASSERT_TRUE(waitUntil([&] { return messages.count() > before; }));
    EXPECT_TRUE(messages.last().at(0).toBool());
    ASSERT_TRUE(readCredentialsFile(fileUser, filePass));
    EXPECT_EQ(fileUser, "carol");
    EXPECT_EQ(filePass, "pw");
}

// While the admin site loads, the page's address already names it (setting the address shows
// it at once) but the other site's document still runs: that document's messages are still
// the other site's.
TEST_F(WebViewSignIn, TheDocumentStillRunningDuringANavigationIsTheOneJudged)
{
    AdminSite other(test::sharedTestCertificates());
    other.setPage("/", webtest::kLoginPage);
    ASSERT_TRUE(other.start());
    setSavedSignIn(u"bob", u"hunter2");
    const QUrl otherUrl(QString::fromStdString(other.url("/")));

    auto host = startHost(main.window, site.url("/"));
    QSignalSpy messages(host.get(), &WebViewHost::webMessageHandled);
    ASSERT_TRUE(waitForScript(host->page(), kScriptInstalled));
    ASSERT_TRUE(navigate(*host, otherUrl));

    // Back to the admin site, its answer held back.
    site.holdNextRequests("/", 1);
    host->page()->setUrl(siteUrl("/"));
    ASSERT_TRUE(waitUntil([&] { return host->page()->url() == siteUrl("/"); }));
    ASSERT_EQ(evaluate(host->page(), "location.origin").toString(), QString::fromStdString(other.origin()));
    int before = messages.count();
    evaluate(host->page(), "window.chrome.webview.postMessage(btoa('mallory')+'|'+btoa('stolen'))");
    ASSERT_TRUE(waitUntil([&] { return messages.count() > before; }));
    EXPECT_FALSE(messages.last().at(0).toBool());
    EXPECT_EQ(savedUsername(), u"bob");
    EXPECT_EQ(savedPassword(), u"hunter2");

    // Once the admin page has arrived, its own messages count again.
    site.releaseHeldRequests();
    ASSERT_TRUE(waitForScript(host->page(), kScriptInstalled));
    ASSERT_EQ(evaluate(host->page(), "location.origin").toString(), QString::fromStdString(site.origin()));
    before = messages.count();
    evaluate(host->page(), "window.chrome.webview.postMessage(btoa('carol')+'|'+btoa('pw'))");
    ASSERT_TRUE(waitUntil([&] { return messages.count() > before; }));
    EXPECT_TRUE(messages.last().at(0).toBool());
    EXPECT_EQ(savedUsername(), u"carol");
}

// A script of the page that opens the web channel itself and listens to everything the host
// publishes hears nothing of a posted sign-in. The host's answer to the post comes after
// anything the post made it publish, so once it is there nothing more can come.
TEST_F(WebViewSignIn, PostedMessagesAreNotPublishedBackToThePage)
{
    auto host = startHost(main.window, site.url("/"));
    QSignalSpy messages(host.get(), &WebViewHost::webMessageHandled);
    ASSERT_TRUE(waitForScript(host->page(), kScriptInstalled));

    QFile channelLibrary(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    ASSERT_TRUE(channelLibrary.open(QIODevice::ReadOnly));
    evaluate(host->page(), QString::fromUtf8(channelLibrary.readAll()) + QStringLiteral(";0"));
    evaluate(host->page(), R"JS(
      window.heard = [];
      window.answered = false;
      new QWebChannel(qt.webChannelTransport, channel => {
        const host = channel.objects.kestrovaWebView;
        for (const name of Object.keys(host)) {
          const member = host[name];
          if (member && typeof member.connect === 'function') member.connect((...args) => window.heard.push(args));
        }
        host.postMessage(btoa('eve') + '|' + btoa('overheard'), () => { window.answered = true; });
      });
      0)JS");
    ASSERT_TRUE(waitUntil([&] { return !messages.isEmpty(); }));
    EXPECT_TRUE(messages.last().at(0).toBool());
    EXPECT_EQ(savedPassword(), u"overheard");
    ASSERT_TRUE(waitForScript(host->page(), "window.answered"));
    EXPECT_EQ(evaluate(host->page(), "JSON.stringify(window.heard)").toString(), "[]");
}

}  // namespace
}  // namespace kestrova
