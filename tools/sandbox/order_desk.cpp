#include "order_desk.h"

#include <cstdio>
#include <ctime>

#include "order_receipt.h"
#include "platform_api_stand_in.h"
#include "push_broker.h"
#include "service/json.h"

namespace kestrova::sandbox {

namespace {

constexpr std::chrono::seconds kRepublishEvery{5};
// A job raised here is published again every 5 seconds until the program fetches its receipt or
// reports on it. It is dropped once 600 seconds have passed since it was raised.
constexpr std::chrono::seconds kTimeToLive{600};

// The run's start time, so that ids stay unique across sandbox runs: the program remembers
// completed job ids and would take a reused one for a duplicate.
std::string stampNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    // Fourteen digits, to the second, read in UTC. With the suffix from raiseOrder, the first job
    // of a run becomes job-<stamp>-0001.
    const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts);
    return std::string(text, length);
}

}  // namespace

OrderDesk::OrderDesk(SandboxState& state, test::PlatformApiStandIn& platform, test::PushBroker& broker)
    : state(state), platform(platform), broker(broker), runStamp(stampNow())
{
}

std::string OrderDesk::notification(const JobRecord& job)
{
    return "{\"job_id\":\"" + escapeJsonString(job.jobId) + "\",\"order_id\":\"" + escapeJsonString(job.orderId) +
           "\",\"printer_id\":\"" + escapeJsonString(job.printerId) + "\",\"printer_type\":\"escpos\"}";
}

bool OrderDesk::publish(const JobRecord& job, const char* kind, std::string& error)
{
    if (!broker.publishToDevice(job.deviceToken, notification(job), error)) {
        state.recordPublish(job.jobId, "publish-failed", error);
        return false;
    }
    state.recordPublish(job.jobId, kind, "push/" + job.deviceToken);
    return true;
}

bool OrderDesk::raiseOrder(const std::string& printerId, JobRecord& raised, std::string& error)
{
    // Looked up before taking the mutex. The latest registration for the printer decides which
    // device gets the notification.
    const std::string device = state.deviceFor(printerId);
    if (device.empty()) {
        error = "No device is registered for printer " + printerId + " yet.";
        return false;
    }
    JobRecord job;
    {
        std::lock_guard guard(lock);
        ++sequence;
        char suffix[16];
        // Four digits with leading zeros, so the third order is -0003; the order number on the
        // ticket is 1000 plus the same count.
        std::snprintf(suffix, sizeof suffix, "-%04d", sequence);
        job.jobId = "job-" + runStamp + suffix;
        job.orderId = "order-" + runStamp + suffix;
        job.printerId = printerId;
        job.deviceToken = device;
        job.raised = Clock::now();
        job.raisedHere = true;
        job.receipt = orderReceipt(OrderTicket{1000 + sequence, job.orderId, job.jobId, printerId, job.raised});
    }
    // The receipt is put up and the job stored before publishing. The notification tells the
    // program to fetch the receipt, and recordPublish must find the job by id rather than make a
    // placeholder for it.
    platform.putReceipt(job.orderId, job.receipt);
    state.addJob(job);
    std::string publishError;
    // A failed publish is kept on the job and retried by tick(); the order stands.
    publish(job, "published", publishError);
    raised = job;
    return true;
}

std::vector<JobRecord> OrderDesk::raiseForEveryPrinter(std::string& error)
{
    std::vector<JobRecord> raised;
    const std::vector<std::string> printers = state.registeredPrinters();
    if (printers.empty()) error = "No printer has been registered by the program yet.";
    for (const std::string& printerId : printers) {
        JobRecord job;
        std::string reason;
        if (raiseOrder(printerId, job, reason)) {
            raised.push_back(job);
        } else {
            // Only the last failure is kept; orders for the other printers are still raised.
            error = reason;
        }
    }
    return raised;
}

bool OrderDesk::resend(const std::string& jobId, std::string& error)
{
    const std::optional<JobRecord> job = state.job(jobId);
    // Placeholder jobs that the state made for reports on unknown ids have no device token, so
    // they are refused here too.
    if (!job || job->deviceToken.empty()) {
        error = "No job " + jobId + " was raised by this sandbox.";
        return false;
    }
    return publish(*job, "resent", error);
}

void OrderDesk::setAutomatic(bool enabled, std::chrono::seconds every)
{
    {
        std::lock_guard guard(lock);
        automatic = enabled;
        // A zero or negative interval keeps the current one. The value is written back to every so
        // the state shows the interval in use: 0 s while 20 s is current reports 20.
        if (every.count() > 0) interval = every;
        nextAutomatic = std::chrono::steady_clock::now() + interval;
        every = interval;
    }
    state.setAutoOrders(enabled, static_cast<int>(every.count()));
}

void OrderDesk::tick()
{
    bool due = false;
    {
        std::lock_guard guard(lock);
        const auto now = std::chrono::steady_clock::now();
        if (automatic && now >= nextAutomatic) {
            due = true;
            // The next time is set under the mutex, but the orders are raised after it is
            // released, because raiseOrder takes the same non-recursive mutex.
            nextAutomatic = now + interval;
        }
    }
    if (due) {
        std::string ignored;
        raiseForEveryPrinter(ignored);
    }
    // These are copies of the due jobs. A failed republish also updates lastPublish, so it is
    // tried again 5 seconds later.
    for (const JobRecord& job : state.dueForRepublish(kRepublishEvery, kTimeToLive)) {
        std::string ignored;
        publish(job, "republished", ignored);
    }
}

}  // namespace kestrova::sandbox
