#include "app/qt/session_end.h"

#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>

#include "app/qt/main_window.h"

namespace kestrova {

SessionEnd::SessionEnd(QGuiApplication& application, MainWindow& window) : application(application), window(window)
{
    connect(&application, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        manager.setRestartHint(QSessionManager::RestartNever);
        queried();
    });
    connect(&application, &QGuiApplication::saveStateRequest, this,
            [](QSessionManager& manager) { manager.setRestartHint(QSessionManager::RestartNever); });
    application.installEventFilter(this);
}

SessionEnd::~SessionEnd() { application.removeEventFilter(this); }

void SessionEnd::queried() { announced = true; }

void SessionEnd::end()
{
    window.endSession();
    window.close();
    window.shutdown();  // a hidden window gets no close event
}

bool SessionEnd::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Quit && announced && watched == &application) {
        // The application goes on to close its other windows and to leave its event loop.
        end();
    }
    return false;
}

}  // namespace kestrova
