#include "app/qt/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "app/qt/code_prompt.h"
#include "app/qt/printer_settings_handover.h"
#include "app/qt/report_inbox.h"
#include "app/qt/shell_globals.h"
#include "settings/qt/printer_settings_window.h"
#include "webview/qt/web_view_host.h"

namespace kestrova {

namespace {

const QString kPin = QStringLiteral("6294");

// Right edges of the buttons, from the client's right edge: x = W - offset.
constexpr int kMinimizeOffset = 50;
constexpr int kReloadOffset = 148;
constexpr int kExitOffset = 218;
constexpr int kPrintersOffset = 316;
constexpr int kButtonTop = 5;
constexpr int kPrintLineLeft = 12;
constexpr int kPrintLineTop = 43;
constexpr int kPrintLineHeight = 22;
constexpr int kOuterWidth = 1440;
constexpr int kOuterHeight = 900;

}  // namespace

StatusTexts statusTexts(const PrinterService::Status& status)
{
    StatusTexts texts;
    if (!status.printersConfigured) {
        texts.api = "API: Not configured";
    } else {
        texts.api = status.apiConnected ? "API: Connected" : "API: Not connected";
    }
    texts.updates = status.jobUpdatesConnected ? "Print job updates: Connected" : "Print job updates: Not connected";
    texts.print = "Print: " + QString::fromStdU16String(Utf8ToWide(status.message));
    return texts;
}

MainWindow::MainWindow(PrinterService& service, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint),
      service(service)
{
    // The class name by which a second instance finds this window.
    setObjectName("KestrovaDesktopNative");
    setWindowTitle("Kestrova");

    minimizeButton = addButton("IDC_BUTTON_MINIMIZE", "_", QRect(1330, 5, 44, 30));
    reloadButton = addButton("IDC_BUTTON_RELOAD", "Reload", QRect(1230, 5, 90, 30));
    exitButton = addButton("IDC_BUTTON_EXIT", "Exit", QRect(1160, 5, 62, 30));
    printersButton = addButton("IDC_BUTTON_PRINTERS", "Printers", QRect(1060, 5, 90, 30));
    apiStatus = addStatusLine("IDC_STATUS_API", "API: Checking...", QRect(12, 11, 224, 24));
    updatesStatus = addStatusLine("IDC_STATUS_UPDATES", "Print job updates: Connecting...", QRect(240, 11, 245, 24));
    printStatus = addStatusLine("IDC_STATUS_PRINT", "Print: Starting...", QRect(12, 43, 720, 22));

    connect(minimizeButton, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(reloadButton, &QPushButton::clicked, this, &MainWindow::reloadWebView);
    connect(exitButton, &QPushButton::clicked, this, &MainWindow::requestExit);
    connect(printersButton, &QPushButton::clicked, this, &MainWindow::openPrinterSettings);

    inbox = new ReportInbox([this](const PrinterService::Status& status) { showStatus(status); },
                            [this](const QString& line) { showJobResult(line); }, this);

    resize(kOuterWidth, kOuterHeight);
}

MainWindow::~MainWindow()
{
    // Normally done when the window closed; a window destroyed without closing must not
    // leave the service calling into it.
    shutdown();
}

QPushButton* MainWindow::addButton(const char* id, const QString& text, const QRect& geometry)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(id);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    button->setGeometry(geometry);
    return button;
}

QLabel* MainWindow::addStatusLine(const char* id, const QString& text, const QRect& geometry)
{
    auto* label = new QLabel(text, this);
    label->setObjectName(id);
    // Service messages are shown as they are, never interpreted as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setGeometry(geometry);
    return label;
}

void MainWindow::connectService() { service.setCallbacks(statusAdapter(*inbox), jobResultAdapter(*inbox)); }

void MainWindow::attachWebView(std::unique_ptr<WebViewHost> host)
{
    webViewHost = std::move(host);
    placeWebView();
}

void MainWindow::showStatus(const PrinterService::Status& status)
{
    const StatusTexts texts = statusTexts(status);
    apiStatus->setText(texts.api);
    updatesStatus->setText(texts.updates);
    printStatus->setText(texts.print);
}

void MainWindow::showJobResult(const QString& line) { printStatus->setText("Print job: " + line); }

void MainWindow::requestExit()
{
    if (shutDown) {
        return;
    }
    if (!PromptForCode(this, "Exit Kestrova", "Enter PIN to close the program", kPin) || shutDown) {
        return;
    }
    allowClose = true;
    close();
    shutdown();  // a hidden window gets no close event
}

void MainWindow::openPrinterSettings()
{
    if (shutDown) {
        return;
    }
    if (!PromptForCode(this, "Printer Settings", "Enter PIN to manage printers", kPin) || shutDown) {
        return;
    }
    // A test print that reached a printer ends every printer's unreachable pause.
    openPrinterSettingsWindow(
        this, [this] { ApplyPrinterSettings(service, this); }, [this] { service.clearPrinterBackoffs(); });
}

void MainWindow::reloadWebView()
{
    if (webViewHost) {
        webViewHost->reloadFromButton();
    }
}

void MainWindow::openWindow()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::bringToFront()
{
    openWindow();
    if (QWindow* window = windowHandle()) {
        window->requestActivate();
    }
}

void MainWindow::endSession() { allowClose = true; }

QMenu* MainWindow::createPopupMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName("KestrovaPopupMenu");
    QAction* open = menu->addAction("Open Kestrova");
    open->setObjectName("IDM_OPEN");
    open->setData(kMenuOpen);
    menu->addSeparator();
    QAction* exit = menu->addAction("Exit (PIN required)");
    exit->setObjectName("IDM_EXIT");
    exit->setData(kMenuExit);
    return menu;
}

void MainWindow::showPopupMenu(const QPoint& at)
{
    std::unique_ptr<QMenu> menu(createPopupMenu(this));
    activateWindow();
    QAction* chosen = menu->exec(at);
    const int command = chosen != nullptr ? chosen->data().toInt() : 0;
    menu.reset();
    // The command runs after the menu is gone, as if it had been posted by the menu.
    runMenuCommand(command);
}

void MainWindow::runMenuCommand(int command)
{
    if (command == kMenuOpen) {
        openWindow();
    } else if (command == kMenuExit) {
        requestExit();
    }
}

void MainWindow::shutdown()
{
    if (shutDown) {
        return;
    }
    shutDown = true;
    allowClose = true;
    // The worker's last report ("Printer service stopped") is still queued to this window;
    // after the callbacks are emptied nothing new can come, and the drain drops the rest.
    service.stop();
    service.setCallbacks({}, {});
    inbox->drain();
    if (webViewHost) {
        webViewHost->release();
    }
    emit finished(0);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!allowClose) {
        // Window manager close, Alt+F4, a close request from another program or an
        // application-wide quit: keep running, out of the way.
        event->ignore();
        showMinimized();
        return;
    }
    event->accept();
    shutdown();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutStrip(width());
    placeWebView();
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized)) {
        // The window has no maximised state; undo it once the state change is finished.
        QTimer::singleShot(0, this, [this] { setWindowState(windowState() & ~Qt::WindowMaximized); });
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitOuterSize();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    fitOuterSize();  // a window manager may report its frame only once it has placed the window
}

void MainWindow::fitOuterSize()
{
    // 1440 x 900 is the outer size: once the frame is known, take it off the client area,
    // unless the size has changed meanwhile.
    if (outerSizeFitted || size() != QSize(kOuterWidth, kOuterHeight)) {
        return;
    }
    QWindow* handle = windowHandle();
    const QMargins frame = handle != nullptr ? handle->frameMargins() : QMargins();
    if (frame.isNull()) {
        return;
    }
    outerSizeFitted = true;
    resize(kOuterWidth - frame.left() - frame.right(), kOuterHeight - frame.top() - frame.bottom());
}

void MainWindow::layoutStrip(int clientWidth)
{
    minimizeButton->move(clientWidth - kMinimizeOffset, kButtonTop);
    reloadButton->move(clientWidth - kReloadOffset, kButtonTop);
    exitButton->move(clientWidth - kExitOffset, kButtonTop);
    printersButton->move(clientWidth - kPrintersOffset, kButtonTop);
    const int printWidth = clientWidth >= 25 ? clientWidth - 2 * kPrintLineLeft : 1;
    printStatus->setGeometry(kPrintLineLeft, kPrintLineTop, printWidth, kPrintLineHeight);
}

void MainWindow::placeWebView()
{
    if (webViewHost) {
        webViewHost->setBounds(
            QRect(0, kStatusStripHeight, width(), std::max(0, height() - kStatusStripHeight)));
    }
}

}  // namespace kestrova
