#pragma once
// The main window: a 68-pixel strip of four buttons and three status lines above the admin
// web view. Every ordinary close only minimises it, so the print job service keeps running;
// "Exit" (behind the PIN) and the end of the session are the only ways out.

#include <QWidget>
#include <memory>

#include "service/printer_service.h"
#include "webview/qt/web_view_host.h"

class QLabel;
class QMenu;
class QPushButton;

namespace kestrova {

class ReportInbox;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStatusStripHeight = WebViewHost::kStatusStripHeight;
    static constexpr int kMenuOpen = 2001;  // popup menu commands
    static constexpr int kMenuExit = 2002;

    explicit MainWindow(PrinterService& service, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Installs the service's two callbacks; reports then reach this window as queued calls.
    void connectService();
    ReportInbox& reports() { return *inbox; }

    // The web view below the strip; the window sizes it and releases it when it closes.
    void attachWebView(std::unique_ptr<WebViewHost> host);
    WebViewHost* webView() const { return webViewHost.get(); }

    // The status lines as the service's reports set them.
    void showStatus(const PrinterService::Status& status);
    void showJobResult(const QString& line);

    // "Exit" and the popup menu's exit: PIN, then close for real.
    void requestExit();
    // "Printers": PIN, then the printer settings window; each save is handed to the service.
    void openPrinterSettings();
    // "Reload": reload the admin page, or create the browser when there is none.
    void reloadWebView();
    // The popup menu's "Open Kestrova".
    void openWindow();
    // A second instance asked for this window: restore it and bring it to the front.
    void bringToFront();
    // The session is ending: the next close goes through without a PIN.
    void endSession();

    // The popup menu ("Open Kestrova", separator, "Exit (PIN required)"); the caller owns it.
    QMenu* createPopupMenu(QWidget* parent = nullptr);
    // Shows the popup menu at a screen position and runs the chosen command.
    void showPopupMenu(const QPoint& at);
    void runMenuCommand(int command);

    bool closeAllowed() const { return allowClose; }
    bool isShutDown() const { return shutDown; }
    // Stops the service, silences its callbacks, drops the reports still queued unread and
    // releases the web view; then finished(0). Runs once; later calls do nothing.
    void shutdown();

signals:
    // The window has closed for good; the application should leave its event loop.
    void finished(int exitCode);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QPushButton* addButton(const char* id, const QString& text, const QRect& geometry);
    QLabel* addStatusLine(const char* id, const QString& text, const QRect& geometry);
    void layoutStrip(int clientWidth);
    void placeWebView();
    void fitOuterSize();

    PrinterService& service;
    ReportInbox* inbox = nullptr;
    std::unique_ptr<WebViewHost> webViewHost;
    QPushButton* minimizeButton = nullptr;
    QPushButton* reloadButton = nullptr;
    QPushButton* exitButton = nullptr;
    QPushButton* printersButton = nullptr;
    QLabel* apiStatus = nullptr;
    QLabel* updatesStatus = nullptr;
    QLabel* printStatus = nullptr;
    bool allowClose = false;
    bool shutDown = false;
    bool outerSizeFitted = false;
};

// The three status lines for a status report.
struct StatusTexts {
    QString api;
    QString updates;
    QString print;
};
StatusTexts statusTexts(const PrinterService::Status& status);

}  // namespace kestrova
