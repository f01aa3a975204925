#include "app/qt/startup.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QUrl>
#include <memory>
#include <string>

#include "app/qt/autostart.h"
#include "app/qt/main_window.h"
#include "app/qt/printer_settings_handover.h"
#include "app/qt/session_end.h"
#include "app/qt/shell_globals.h"
#include "app/qt/single_instance.h"
#include "app/qt/stop_signals.h"
#include "service/deployment.h"
#include "service/printer_service.h"
#include "webview/saved_sign_in.h"
#include "webview/qt/web_view_host.h"

// The icons are compiled into this static library; nothing else refers to them, so the
// linker would drop them unless they are registered by name.
static void registerShellResources() { Q_INIT_RESOURCE(resources); }

namespace kestrova {

namespace {

QIcon applicationIcon()
{
    registerShellResources();
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QString(":/icons/kestrova-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

// The tray icon, where the desktop has a tray: right click for the popup menu, double click
// to open the window.
std::unique_ptr<QSystemTrayIcon> createTrayIcon(MainWindow& window, const QIcon& icon)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return nullptr;
    }
    auto tray = std::make_unique<QSystemTrayIcon>(icon);
    tray->setToolTip("Kestrova");
    QObject::connect(tray.get(), &QSystemTrayIcon::activated, &window,
                     [&window](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Context) {
                             window.showPopupMenu(QCursor::pos());
                         } else if (reason == QSystemTrayIcon::DoubleClick) {
                             window.openWindow();
                         }
                     });
    tray->show();
    return tray;
}

}  // namespace

int runShell(QApplication& app)
{
    // 1. One instance per session. The second one touches nothing else.
    SingleInstance instance;
    if (!instance.claim()) {
        instance.askFirstToComeToFront();
        return 0;
    }
    // From here on a stop signal ends the program in order; one that comes before the event
    // loop runs waits for it.
    StopSignals stopSignals;
    instance.listen();  // failing to listen leaves this the only instance, unreachable

    // The window closes for good only through the shutdown below; closing other windows
    // (the PIN prompt, the settings window) must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    const QIcon icon = applicationIcon();
    QApplication::setWindowIcon(icon);

    // 2. The per-user data directory. 3. The saved sign-in, before the web view exists.
    const std::u16string dataDirectory = GetDataDirectory();
    LoadSavedSignIn();
    // 4. Start with the session, with this executable.
    RegisterAutostart();

    // 5-7. The main window.
    PrinterService& service = printerService();
    MainWindow window(service);
    setMainWindow(&window);
    QObject::connect(&instance, &SingleInstance::bringToFrontRequested, &window, &MainWindow::bringToFront);
    QObject::connect(&window, &MainWindow::finished, &app, [](int exitCode) { QCoreApplication::exit(exitCode); });
    // The end of the session, and a stop signal, close the window without a PIN.
    SessionEnd sessionEnd(app, window);
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &sessionEnd, &SessionEnd::end);

    // 8-9. The service, reporting to the window; a failed start shows its error there.
    window.connectService();
    std::string error;
    if (service.start(dataDirectory, GetRuntimeDirectory(), error)) {
        ApplyPrinterSettings(service, &window);
    } else {
        service.reportConnection(error, false);
    }

    // A stop that came while start-up ran a loop of its own (a message box of the printer
    // hand-over) has already closed the window; its request to leave found no loop to end.
    if (!window.isShutDown()) {
        // 10. The web view; when it cannot be created now, it retries by itself.
        const QString profileDirectory = QString::fromStdU16String(dataDirectory) + "/WebView2";
        window.attachWebView(std::make_unique<WebViewHost>(
            &window, profileDirectory, QUrl(QString::fromStdString(compiledDeployment().adminStartUrl))));
        window.webView()->CreateWebView();

        // 11-12. Show the window and run until it has closed for good.
        const std::unique_ptr<QSystemTrayIcon> tray = createTrayIcon(window, icon);
        window.show();
        app.exec();
    }

    // Also when the loop ended some other way: no service report may reach a window that
    // is about to go.
    window.shutdown();
    setMainWindow(nullptr);
    return 0;
}

}  // namespace kestrova
