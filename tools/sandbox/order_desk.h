#pragma once
// Raises orders the way the ordering platform does: the receipt is put up for the program to
// fetch, a job id is made, and the print job notification is published through the broker to
// the device registered for the printer. Like the real push service, a notification for a
// device that is not connected is not lost: it is published again every few seconds until the
// program reports anything about the job (or the time to live ends).
//
// Thread-safe: the dashboard's server threads and the sandbox loop use it together.

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox_state.h"

namespace kestrova::test {
class PlatformApiStandIn;
class PushBroker;
}  // namespace kestrova::test

namespace kestrova::sandbox {

class OrderDesk {
public:
    OrderDesk(SandboxState& state, test::PlatformApiStandIn& platform, test::PushBroker& broker);

    // One order for the printer; false (with the reason) when no device is registered for it.
    bool raiseOrder(const std::string& printerId, JobRecord& raised, std::string& error);
    // One order for every registered printer; the jobs raised.
    std::vector<JobRecord> raiseForEveryPrinter(std::string& error);
    // Publishes a job's notification once more, as a platform that sends a job again does.
    bool resend(const std::string& jobId, std::string& error);

    void setAutomatic(bool enabled, std::chrono::seconds interval);
    // The periodic part, called by the sandbox loop: automatic orders and publishing again.
    void tick();

    static std::string notification(const JobRecord& job);

private:
    bool publish(const JobRecord& job, const char* kind, std::string& error);

    SandboxState& state;
    test::PlatformApiStandIn& platform;
    test::PushBroker& broker;

    std::mutex lock;  // one order at a time; guards the members below
    std::string runStamp;
    int sequence = 0;
    bool automatic = false;
    std::chrono::seconds interval{20};
    std::chrono::steady_clock::time_point nextAutomatic;
};

}  // namespace kestrova::sandbox
