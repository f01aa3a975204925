#pragma once
// The embedded admin web application below the status strip, with its creation retries and
// navigation watchdog, and the saved sign-in script injected after every navigation.

#include <QObject>
#include <QRect>
#include <QString>
#include <QUrl>
#include <memory>

class QWidget;

namespace kestrova {

class WebViewHost : public QObject {
    Q_OBJECT
public:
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

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace kestrova
