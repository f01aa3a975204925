#pragma once
// The end of the user's session, the one way out besides "Exit" that needs no PIN.
//
// Logging out, the session manager first asks every program to save its work; after that
// question the user or another program can still cancel the logout. Only when the logout
// goes ahead does the session manager tell the programs to quit, which reaches the
// application as a quit event. So the question alone allows nothing: the quit that follows
// it closes the main window for good, and a logout that was cancelled leaves the PIN in
// force for every close and for "Exit". A quit without that question (any other
// application-wide quit) stays refused. The session manager does not report a cancelled
// logout, so after one the question stays on record until the program ends.
//
// A stop signal (SIGTERM, SIGHUP, SIGINT) ends the program the same way, at once.

#include <QObject>

class QGuiApplication;

namespace kestrova {

class MainWindow;

class SessionEnd : public QObject {
    Q_OBJECT
public:
    // Answers the application's session manager requests and watches its quit events while
    // it exists. The autostart entry starts the program with the next session, so the
    // session manager is told not to restore another.
    SessionEnd(QGuiApplication& application, MainWindow& window);
    ~SessionEnd() override;

    // The session manager asked the program to save its work (commitDataRequest): the
    // session may be ending.
    void queried();
    // The session ends now: the main window closes without a PIN, the service stops and the
    // reports still queued are dropped; the window then asks the application to end with 0.
    void end();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGuiApplication& application;
    MainWindow& window;
    bool announced = false;
};

}  // namespace kestrova
