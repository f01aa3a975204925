/*
 * Keeps one process-wide set of raw TCP time limits behind a mutex; a setter replaces it whole and
 * each reader gets a copy.
 */
#include "output/raw_tcp_timeouts.h"

#include <mutex>

namespace kestrova {

namespace {

std::mutex timeoutsLock;
RawTcpTimeouts currentTimeouts;

}  // namespace

void setRawTcpTimeouts(const RawTcpTimeouts& timeouts)
{
    std::lock_guard<std::mutex> guard(timeoutsLock);
    currentTimeouts = timeouts;
}

RawTcpTimeouts rawTcpTimeouts()
{
    std::lock_guard<std::mutex> guard(timeoutsLock);
    return currentTimeouts;
}

}  // namespace kestrova
