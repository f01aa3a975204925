#include "app/session_end.h"

#include <QCoreApplication>
#include <QEvent>

#include "app/main_window.h"

namespace kestrova {

SessionEnd::SessionEnd(MainWindow& window, QObject* parent) : QObject(parent), window(window)
{
    QCoreApplication::instance()->installEventFilter(this);
}

SessionEnd::~SessionEnd()
{
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

void SessionEnd::queried() { announced = true; }

void SessionEnd::end()
{
    window.endSession();
    window.close();
    window.shutdown();  // a hidden window gets no close event
}

bool SessionEnd::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Quit && announced && watched == QCoreApplication::instance()) {
        // The application goes on to close its other windows and to leave its event loop.
        end();
    }
    return false;
}

}  // namespace kestrova
