#pragma once
// SIGTERM, SIGHUP and SIGINT turned into bytes on a pipe, so that the event loop can end the
// program in order instead of the signal ending the process on the spot. One pipe per
// process; the handler only writes the signal's number.

namespace kestrova {

// Routes the three signals to a new non-blocking pipe and returns its read end; -1 (and the
// signals left as they were) when the pipe cannot be made or it is already routed.
int routeStopSignalsToPipe();
// The next signal waiting in the pipe, 0 when none is waiting.
int takeStopSignal(int readEnd);
// Puts back the handlers that were in place before and closes the pipe.
void unrouteStopSignals();

}  // namespace kestrova
