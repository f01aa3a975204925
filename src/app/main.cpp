/*
 * Shows one empty titled 1440 by 900 window, then runs Qt's event loop until it quits.
 */
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Kestrova");
    window.resize(1440, 900);
    window.show();
    return app.exec();
}
