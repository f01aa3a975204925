#pragma once
// SIGTERM, SIGHUP and SIGINT (a logout that ends the session's processes, a closed terminal,
// Ctrl+C, a service manager stopping the program) reach the event loop as stopRequested()
// instead of ending the process where it stands. A signal that arrives before the event loop
// runs waits for it.

#include <QObject>

class QSocketNotifier;

namespace kestrova {

class StopSignals : public QObject {
    Q_OBJECT
public:
    // Routes the signals at once; the handlers that were there before come back when this
    // object goes.
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // False when the signals could not be routed; they then end the process as before.
    bool active() const { return readEnd >= 0; }

signals:
    void stopRequested(int signal);

private:
    void onReadable();

    int readEnd = -1;
    QSocketNotifier* notifier = nullptr;
};

}  // namespace kestrova
