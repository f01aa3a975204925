#pragma once
// The embedded admin web application below the status strip, with its creation retries and
// navigation watchdog, and the saved sign-in script injected after every navigation.
//
// The watchdog: 10000 ms while a navigation is awaited (after creation and "Reload"),
// 3000 ms after a failure (a failed load, a render process that died, a browser that could
// not be created), stopped by a successful navigation. On each tick it does nothing after a
// success, else reloads the page, or creates the browser when there is none.
//
// The sign-in script runs only in documents of the start URL's origin (scheme, host, port),
// and sign-ins reported by the page are taken only from such a document: one whose load
// finished, with no navigation to another origin begun since, while the page's address
// still shows that origin.

#include <QObject>
#include <QRect>
#include <QString>
#include <QUrl>
#include <memory>

class QJsonValue;
class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWebEngineView;
class QWidget;

namespace kestrova {

class WebViewHost : public QObject {
    Q_OBJECT
public:
    static constexpr int kRetryAfterFailureMs = 3000;
    static constexpr int kNavigationWatchMs = 10000;
    static constexpr int kStatusStripHeight = 68;

    // parent: the main window; the browser is a child of it. profileDirectory: the data
    // directory's "WebView2" folder. startUrl: the admin web application.
    WebViewHost(QWidget* parent, QString profileDirectory, QUrl startUrl);
    ~WebViewHost() override;

    // Starts creating the browser; on failure the retry timer (3000 ms) takes over.
    bool CreateWebView();
    // The "Reload" button: forget the last success, reload or create, watch for 10000 ms.
    void reloadFromButton();
    // The client area below the status strip (y from 68).
    void setBounds(const QRect& bounds);
    // Stops the watchdog and releases the browser; called while the main window closes.
    void release();

    bool navigationSucceeded() const;

    // The browser and its page; null while there is none. For tests and diagnostics.
    QWebEngineView* view() const;
    QWebEnginePage* page() const;
    // The watchdog's current period in milliseconds, 0 while it is stopped.
    int watchdogInterval() const;

signals:
    // A web message arrived from the page; accepted is false when it was ignored (wrong
    // origin or not a string).
    void webMessageHandled(bool accepted);

private:
    void onWatchdog();
    void onLoadingChanged(const QWebEngineLoadingInfo& loading);
    bool showsAdminDocument() const;
    void onRenderProcessGone();
    void onWebMessage(const QJsonValue& message);
    void reloadPage();
    void injectSignInScript();
    void setWatchdog(int milliseconds);

    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace kestrova
