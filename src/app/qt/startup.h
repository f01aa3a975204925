#pragma once
// Start-up and shutdown of the program, from the single-instance check to the end of the
// event loop.

class QApplication;

namespace kestrova {

// Runs the program in app: a second instance only asks the first to come to the front.
// Otherwise: saved sign-in, autostart entry, main window, service callbacks and start,
// saved printers, web view, window shown, event loop until the window has closed for good:
// "Exit" with the PIN, the end of the session, or SIGTERM, SIGHUP or SIGINT.
// Returns the process exit code, 0 in every case.
int runShell(QApplication& app);

}  // namespace kestrova
