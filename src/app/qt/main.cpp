#include <QApplication>

#include "app/qt/startup.h"

int main(int argc, char* argv[])
{
    // The web view's browser engine shares OpenGL contexts with the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrova");
    QGuiApplication::setDesktopFileName("kestrova");
    return kestrova::runShell(app);
}
