#include "output/cups_connection.h"

#include <atomic>

namespace kestrova {

namespace {

std::atomic<std::chrono::milliseconds::rep> timeoutOverride{0};

}  // namespace

SchedulerConnection::SchedulerConnection(bool connectNow)
{
    const auto timeout = schedulerRequestTimeout();
    const int connectWait = connectNow ? static_cast<int>(timeout.count()) : 0;
    http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, connectWait, nullptr);
    // Without a time-out a blocking connection waits for an answer as long as the scheduler
    // keeps the connection open.
    if (http != nullptr) httpSetTimeout(http, std::chrono::duration<double>(timeout).count(), onTimeout, this);
}

// Called when a wait on the connection ran out; 0 makes the request give up at once.
int SchedulerConnection::onTimeout(http_t*, void* connection)
{
    static_cast<SchedulerConnection*>(connection)->gaveUp = true;
    return 0;
}

SchedulerConnection::~SchedulerConnection()
{
    if (http != nullptr) httpClose(http);
}

void setSchedulerRequestTimeout(std::chrono::milliseconds timeout) { timeoutOverride = timeout.count(); }

std::chrono::milliseconds schedulerRequestTimeout()
{
    const auto overridden = std::chrono::milliseconds(timeoutOverride.load());
    if (overridden.count() > 0) return overridden;
    return kSchedulerRequestTimeout;
}

}  // namespace kestrova
