#include "app/qt/stop_signals.h"

#include <QSocketNotifier>

#include "app/qt/stop_signal_pipe.h"

namespace kestrova {

StopSignals::StopSignals(QObject* parent) : QObject(parent), readEnd(routeStopSignalsToPipe())
{
    if (readEnd < 0) return;
    notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignals::onReadable);
}

StopSignals::~StopSignals()
{
    if (readEnd < 0) return;
    delete notifier;
    unrouteStopSignals();
}

void StopSignals::onReadable()
{
    // Every waiting signal is taken, so the notifier does not fire again for the same bytes.
    while (const int signal = takeStopSignal(readEnd)) {
        emit stopRequested(signal);
    }
}

}  // namespace kestrova
