#pragma once
// The scheduler's counterpart of opening a printer by name: asking whether the named queue
// exists. Shared by the print job service and the settings window's test print, which each
// make their own connection and word their own failures.

#include <cups/cups.h>

#include <string>

namespace kestrova {

// Asks the scheduler over `http` for the queue's attributes. False when the scheduler cannot
// be reached or does not know the queue; cupsLastError() and cupsLastErrorString() then hold
// the calling thread's reason.
bool cupsQueueExists(http_t* http, const std::string& queue);

}  // namespace kestrova
