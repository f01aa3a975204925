// Opening the printer settings window modally over its owner.
#include "settings/qt/printer_settings_window.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "settings/qt/printer_settings_dialog.h"
#include "settings/printer_settings_messages.h"

namespace kestrova {

namespace {

// Centred on the owner's window rectangle, or on the primary screen without an owner.
QPoint centredPosition(QWidget* owner, QSize size)
{
    QRect area;
    if (owner != nullptr) {
        area = owner->window()->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->geometry();
    }
    return {area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2};
}

}  // namespace

void openPrinterSettingsWindow(QWidget* owner, std::function<void()> onSaved, std::function<void()> onTestPrinted)
{
    installPrinterSettingsErrorBoxes();
    std::vector<SavedPrinter> printers;
    if (!loadPrinterSettings(printers)) return;  // the load has shown why

    // The window is not a child of the owner (disabling the owner would disable it too); it
    // stays above the owner as its transient window instead.
    QPointer<PrinterSettingsWindow> window = new PrinterSettingsWindow(std::move(printers), std::move(onSaved));
    window->setOnTestPrinted(std::move(onTestPrinted));
    QPointer<QWidget> ownerWindow = owner != nullptr ? owner->window() : nullptr;
    window->move(centredPosition(ownerWindow, window->size()));
    if (ownerWindow) {
        window->winId();
        if (QWindow* handle = window->windowHandle()) handle->setTransientParent(ownerWindow->windowHandle());
        ownerWindow->setEnabled(false);
    }
    window->show();

    QEventLoop loop;
    QObject::connect(window, &PrinterSettingsWindow::windowClosed, &loop, &QEventLoop::quit);
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    // An application quit also ends this loop; the window then goes away with it.
    if (!window->isClosed()) loop.exec();

    delete window.data();
    if (ownerWindow) {
        ownerWindow->setEnabled(true);
        ownerWindow->raise();
        ownerWindow->activateWindow();
    }
}

}  // namespace kestrova
