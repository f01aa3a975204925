#pragma once
// The scheduler's counterparts of opening a printer by name (asking whether the named queue
// exists) and of starting a document (creating a job on it). Shared by the print job service
// and the settings window's test print, which each make their own connection and word their
// own failures. Both send exactly one request, on the given connection only, so that its
// request time-out bounds them.

#include <cups/cups.h>

#include <string>

namespace kestrova {

// Asks the scheduler over `http` for the queue's attributes. False when the scheduler cannot
// be reached or does not know the queue; cupsLastError() and cupsLastErrorString() then hold
// the calling thread's reason.
bool cupsQueueExists(http_t* http, const std::string& queue);

// Creates a job named `title` on the queue, without a document yet. Returns the job id, or 0
// with cupsLastError() and cupsLastErrorString() holding the reason.
int cupsCreateQueueJob(http_t* http, const std::string& queue, const char* title);

}  // namespace kestrova
