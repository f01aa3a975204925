/*
 * Keeps one process-wide pipe and the saved actions of the three stop signals.
 * routeStopSignalsToPipe installs onStopSignal and returns the read end. The handler writes each
 * signal's number as one byte, and takeStopSignal reads those bytes back one at a time.
 * unrouteStopSignals restores the saved actions and closes both ends; it does nothing until
 * routing has succeeded.
 */
#include "app/qt/stop_signal_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kestrova {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

// The handler reads this, so it is a sig_atomic_t; it is -1 while nothing is routed.
volatile sig_atomic_t pipeWriteEnd = -1;
int pipeReadEnd = -1;
struct sigaction previousActions[kStopSignalCount];

extern "C" void onStopSignal(int signal)
{
    // write may change errno, and the interrupted code may be reading errno.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a request to stop; losing this one changes nothing.
    const ssize_t written = ::write(pipeWriteEnd, &number, 1);
    (void)written;
    errno = savedErrno;
}

}  // namespace

int routeStopSignalsToPipe()
{
    // A second call returns here, before sigaction could overwrite previousActions with this
    // module's own handler.
    if (pipeReadEnd >= 0) return -1;
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    pipeReadEnd = ends[0];
    pipeWriteEnd = ends[1];

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // All three signals are blocked while the handler runs, so one signal's write is not
    // interrupted by another.
    for (int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kStopSignalCount; ++i) {
        if (::sigaction(kStopSignals[i], &action, &previousActions[i]) != 0) {
            // Signals already switched get their saved actions back, so none is left writing to a
            // closed pipe.
            for (int j = 0; j < i; ++j) ::sigaction(kStopSignals[j], &previousActions[j], nullptr);
            ::close(ends[0]);
            ::close(ends[1]);
            pipeReadEnd = -1;
            pipeWriteEnd = -1;
            return -1;
        }
    }
    return pipeReadEnd;
}

int takeStopSignal(int readEnd)
{
    unsigned char number = 0;
    for (;;) {
        const ssize_t got = ::read(readEnd, &number, 1);
        if (got == 1) return number;
        // Only EINTR retries. An empty non-blocking pipe (EAGAIN), end of file or any other error
        // gives 0.
        if (got < 0 && errno == EINTR) continue;
        return 0;
    }
}

void unrouteStopSignals()
{
    if (pipeReadEnd < 0) return;
    for (int i = 0; i < kStopSignalCount; ++i) ::sigaction(kStopSignals[i], &previousActions[i], nullptr);
    // The handler's descriptor is cleared before it is closed.
    const int writeEnd = pipeWriteEnd;
    pipeWriteEnd = -1;
    ::close(writeEnd);
    ::close(pipeReadEnd);
    pipeReadEnd = -1;
}

}  // namespace kestrova
