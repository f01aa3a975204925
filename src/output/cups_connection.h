#pragma once
// One connection to the print scheduler, shared by the print job service's spooler transport
// and the settings window's test print. Every request on it (connecting, sending, waiting for
// the answer) gives up after the request time-out, so that a scheduler that has hung cannot
// hold the calling thread for ever. A request that gave up fails, but libcups does not always
// say so (finishing a document may still report the status of the request before), so the
// connection remembers it: timedOut().

#include <cups/cups.h>

#include <chrono>

namespace kestrova {

inline constexpr std::chrono::seconds kSchedulerRequestTimeout{30};

class SchedulerConnection {
public:
    // Connects to the calling thread's scheduler (cupsServer(), ippPort()). With connectNow
    // false no connection is made yet: the first request connects, so that a scheduler that
    // cannot be reached is reported through cupsLastError() like any other failure. With
    // connectNow true a failed connection leaves get() null and errno set.
    explicit SchedulerConnection(bool connectNow);
    ~SchedulerConnection();
    SchedulerConnection(const SchedulerConnection&) = delete;
    SchedulerConnection& operator=(const SchedulerConnection&) = delete;

    http_t* get() const { return http; }
    // True once a request on this connection gave up waiting; that request failed.
    bool timedOut() const { return gaveUp; }

private:
    static int onTimeout(http_t* http, void* connection);

    http_t* http;
    bool gaveUp = false;
};

// The error number that stands for a request that gave up: the scheduler is unavailable.
inline constexpr int kSchedulerTimedOutError = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;

// Test seam: the time-out of every request on connections made from now on; zero restores
// kSchedulerRequestTimeout.
void setSchedulerRequestTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds schedulerRequestTimeout();

}  // namespace kestrova
