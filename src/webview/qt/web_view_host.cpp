#include "webview/qt/web_view_host.h"

#include <QDir>
#include <QJsonValue>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWidget>

#include "webview/sign_in_message.h"
#include "service/utf_conversion.h"
#include "webview/sign_in_script.h"
#include "webview/qt/web_message_bridge.h"
#include "webview/qt/web_message_shim.h"
#include "webview/qt/web_origin.h"

namespace kestrova {

namespace {

const char* const kProfileStorageName = "WebView2";

}  // namespace

struct WebViewHost::Impl {
    // The main window may destroy its children (the view with the page) before the host is
    // released; the guarded pointers then read null.
    QPointer<QWidget> parent;
    QString profileDirectory;
    QUrl startUrl;
    QTimer watchdog;
    // Creation order: profile, view, page (a child of the view). The profile must outlive
    // the page, so the view goes first on release.
    QWebEngineProfile* profile = nullptr;
    QPointer<QWebEngineView> view;
    QPointer<QWebEnginePage> page;
    bool navigationSucceeded = false;
    // The document in the page came from a load of the admin web application that finished,
    // and no navigation elsewhere has begun since (its document could commit at any moment).
    bool adminDocumentLoaded = false;
    bool released = false;
};

WebViewHost::WebViewHost(QWidget* parent, QString profileDirectory, QUrl startUrl) : impl(std::make_unique<Impl>())
{
    impl->parent = parent;
    impl->profileDirectory = std::move(profileDirectory);
    impl->startUrl = std::move(startUrl);
    impl->watchdog.setSingleShot(false);
    connect(&impl->watchdog, &QTimer::timeout, this, &WebViewHost::onWatchdog);
}

WebViewHost::~WebViewHost()
{
    release();
}

bool WebViewHost::CreateWebView()
{
    if (impl->released) return false;
    if (impl->view) return true;

    QWebEngineScript shim;
    if (impl->parent == nullptr || !QDir().mkpath(impl->profileDirectory) || !makeWebMessageShim(shim)) {
        setWatchdog(kRetryAfterFailureMs);
        return false;
    }

    // A profile left behind by a browser that its parent already destroyed must not share
    // the storage with the new one.
    delete impl->profile;
    impl->profile = new QWebEngineProfile(QString::fromLatin1(kProfileStorageName));
    impl->profile->setPersistentStoragePath(impl->profileDirectory);
    impl->profile->setCachePath(impl->profileDirectory + QStringLiteral("/Cache"));

    impl->view = new QWebEngineView(impl->parent);
    impl->page = new QWebEnginePage(impl->profile, impl->view);
    impl->page->scripts().insert(shim);
    auto* channel = new QWebChannel(impl->page);
    auto* bridge = new WebMessageBridge([this](const QJsonValue& message) { onWebMessage(message); }, channel);
    channel->registerObject(QString::fromLatin1(kWebMessageObjectName), bridge);
    impl->page->setWebChannel(channel, QWebEngineScript::MainWorld);
    impl->view->setPage(impl->page);

    connect(impl->page, &QWebEnginePage::loadingChanged, this, &WebViewHost::onLoadingChanged);
    connect(impl->page, &QWebEnginePage::renderProcessTerminated, this, &WebViewHost::onRenderProcessGone);

    QRect area = impl->parent->rect();
    area.setTop(kStatusStripHeight);
    impl->view->setGeometry(area);
    impl->view->show();

    impl->navigationSucceeded = false;
    impl->adminDocumentLoaded = false;
    setWatchdog(kNavigationWatchMs);
    impl->page->load(impl->startUrl);
    return true;
}

void WebViewHost::reloadFromButton()
{
    if (impl->released) return;
    impl->navigationSucceeded = false;
    if (impl->view) {
        reloadPage();
    } else {
        CreateWebView();
    }
    setWatchdog(kNavigationWatchMs);
}

void WebViewHost::setBounds(const QRect& bounds)
{
    if (impl->view) impl->view->setGeometry(bounds);
}

void WebViewHost::release()
{
    impl->watchdog.stop();
    impl->released = true;
    if (impl->page) disconnect(impl->page, nullptr, this, nullptr);
    delete impl->view.data();  // deletes the page, its channel and the bridge
    delete impl->page.data();  // null unless the page outlived its view
    delete impl->profile;
    impl->profile = nullptr;
}

bool WebViewHost::navigationSucceeded() const
{
    return impl->navigationSucceeded;
}

QWebEngineView* WebViewHost::view() const
{
    return impl->view;
}

QWebEnginePage* WebViewHost::page() const
{
    return impl->page;
}

int WebViewHost::watchdogInterval() const
{
    return impl->watchdog.isActive() ? impl->watchdog.interval() : 0;
}

void WebViewHost::onWatchdog()
{
    if (impl->navigationSucceeded) return;
    if (impl->view) {
        reloadPage();
    } else {
        CreateWebView();
    }
}

void WebViewHost::onLoadingChanged(const QWebEngineLoadingInfo& loading)
{
    switch (loading.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        // The old document runs on until the new one commits, which the engine does not
        // report; a new one of another origin may take its place from now on.
        if (!sameWebOrigin(loading.url(), impl->startUrl)) impl->adminDocumentLoaded = false;
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        impl->adminDocumentLoaded = !loading.isErrorPage() && sameWebOrigin(loading.url(), impl->startUrl);
        impl->navigationSucceeded = true;
        impl->watchdog.stop();
        injectSignInScript();
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        impl->adminDocumentLoaded = false;
        impl->navigationSucceeded = false;
        setWatchdog(kRetryAfterFailureMs);
        return;
    }
}

bool WebViewHost::showsAdminDocument() const
{
    // Both: the address the page shows changes when a navigation begins (before the old
    // document is gone) and when the new document commits (before its load finishes).
    return impl->page && impl->adminDocumentLoaded && sameWebOrigin(impl->page->url(), impl->startUrl);
}

void WebViewHost::onRenderProcessGone()
{
    // The engine's equivalent of a browser that could not be created: retried like one.
    impl->adminDocumentLoaded = false;
    impl->navigationSucceeded = false;
    setWatchdog(kRetryAfterFailureMs);
}

void WebViewHost::onWebMessage(const QJsonValue& message)
{
    // Only a document of the admin web application may set the saved sign-in.
    if (!showsAdminDocument() || !message.isString()) {
        emit webMessageHandled(false);
        return;
    }
    receiveSignInMessage(utf16ToUtf8Lenient(message.toString().toStdU16String()));
    emit webMessageHandled(true);
}

void WebViewHost::reloadPage()
{
    // Before the first navigation committed there is nothing to reload: start it again.
    const QUrl current = impl->page->url();
    if (current.isEmpty() || current.scheme() == QLatin1String("about")) {
        impl->page->load(impl->startUrl);
    } else {
        impl->page->triggerAction(QWebEnginePage::Reload);
    }
}

void WebViewHost::injectSignInScript()
{
    // The saved password goes only to the admin web application, never to a site that a
    // link or a redirect led to.
    if (!showsAdminDocument()) return;
    std::string script;
    if (!restrictScriptToOrigin(webOrigin(impl->startUrl).toStdString(), SignInScript(), script)) return;
    impl->page->runJavaScript(QString::fromStdString(script));
}

void WebViewHost::setWatchdog(int milliseconds)
{
    impl->watchdog.start(milliseconds);
}

}  // namespace kestrova
