#include "sandbox_state.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "escpos_layout.h"
#include "escpos_svg.h"

namespace kestrova::sandbox {

std::string isoTime(Clock::time_point time)
{
    // Milliseconds within the second: 123 gives the .123Z suffix.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    const std::time_t seconds = Clock::to_time_t(time);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis));
    return std::string(text, length) + fraction;
}

SandboxState::SandboxState() { data.started = Clock::now(); }

void SandboxState::setEndpoint(const std::string& name, const std::string& address)
{
    std::lock_guard guard(lock);
    data.endpoints[name] = address;
}

void SandboxState::addPrinter(VirtualPrinterInfo printer)
{
    std::lock_guard guard(lock);
    data.printers.push_back(std::move(printer));
}

void SandboxState::setAutoOrders(bool enabled, int intervalSeconds)
{
    std::lock_guard guard(lock);
    data.autoOrders = enabled;
    data.autoIntervalSeconds = intervalSeconds;
}

void SandboxState::addDevice(DeviceRecord device)
{
    std::lock_guard guard(lock);
    data.devices.push_back(std::move(device));
}

void SandboxState::recordRegistration(const std::string& apiKey, const std::string& deviceToken)
{
    // The printer id is the text between the first and second '|' of the API key, so x|P2|y gives
    // P2. A key with no '|', or one that starts with it, leaves the id empty, and
    // registeredPrinters skips such entries.
    const std::size_t first = apiKey.find('|');
    std::string printerId;
    if (first != std::string::npos && first > 0) {
        const std::size_t second = apiKey.find('|', first + 1);
        printerId = apiKey.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
    const auto now = Clock::now();
    std::lock_guard guard(lock);
    for (RegistrationRecord& registration : data.registrations) {
        // A repeated key and token pair only bumps the count and the last time.
        if (registration.apiKey == apiKey && registration.deviceToken == deviceToken) {
            registration.last = now;
            ++registration.count;
            return;
        }
    }
    data.registrations.push_back(RegistrationRecord{printerId, apiKey, deviceToken, now, now, 1});
}

std::string SandboxState::deviceFor(const std::string& printerId) const
{
    std::lock_guard guard(lock);
    const RegistrationRecord* latest = nullptr;
    for (const RegistrationRecord& registration : data.registrations) {
        // The most recent registration wins; with equal times, the later entry in the list wins
        // because of >=.
        if (registration.printerId == printerId && (latest == nullptr || registration.last >= latest->last)) {
            latest = &registration;
        }
    }
    return latest == nullptr ? std::string() : latest->deviceToken;
}

std::vector<std::string> SandboxState::registeredPrinters() const
{
    std::lock_guard guard(lock);
    std::vector<std::string> ids;
    for (const RegistrationRecord& registration : data.registrations) {
        if (!registration.printerId.empty()) ids.push_back(registration.printerId);
    }
    std::sort(ids.begin(), ids.end());
    // Sorted and deduplicated, so a printer registered by several devices appears once.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void SandboxState::addJob(JobRecord job)
{
    std::lock_guard guard(lock);
    jobIndex[job.jobId] = data.jobs.size();
    data.jobs.push_back(std::move(job));
}

JobRecord& SandboxState::jobLocked(const std::string& jobId)
{
    const auto found = jobIndex.find(jobId);
    if (found != jobIndex.end()) return data.jobs[found->second];
    JobRecord unknown;
    unknown.jobId = jobId;
    unknown.raised = Clock::now();
    jobIndex[jobId] = data.jobs.size();
    data.jobs.push_back(std::move(unknown));
    return data.jobs.back();
}

void SandboxState::recordJobReport(const std::string& jobId, const std::string& kind, const std::string& value)
{
    std::lock_guard guard(lock);
    JobRecord& job = jobLocked(jobId);
    // Any status or error report counts as the program's answer and stops republishing.
    job.acknowledged = true;
    job.events.push_back(JobEvent{Clock::now(), kind, value});
}

void SandboxState::recordFetch(const std::string& orderId)
{
    std::lock_guard guard(lock);
    for (JobRecord& job : data.jobs) {
        if (job.orderId == orderId) {
            job.acknowledged = true;
            job.events.push_back(JobEvent{Clock::now(), "fetched", orderId});
            // Only the first job with the order id is marked; an unknown order id is ignored.
            return;
        }
    }
}

void SandboxState::recordPublish(const std::string& jobId, const std::string& kind, const std::string& value)
{
    std::lock_guard guard(lock);
    JobRecord& job = jobLocked(jobId);
    // Also updated on failed publishes, which spaces out the retries.
    job.lastPublish = Clock::now();
    job.events.push_back(JobEvent{job.lastPublish, kind, value});
}

std::vector<JobRecord> SandboxState::dueForRepublish(std::chrono::seconds every, std::chrono::seconds timeToLive)
{
    const auto now = Clock::now();
    std::lock_guard guard(lock);
    std::vector<JobRecord> due;
    for (JobRecord& job : data.jobs) {
        if (!job.raisedHere || job.acknowledged || job.expired) continue;
        // Worked case with every at 5 s and the time to live at 600 s: a job published at 0 s is
        // due again at 5 s, and each republish restarts the wait. After 600 s the job is marked
        // expired once and skipped from then on.
        if (now - job.raised > timeToLive) {
            job.expired = true;
            job.events.push_back(JobEvent{now, "expired", "no report from the program; notification dropped"});
        } else if (now - job.lastPublish >= every) {
            // Copies, so the desk publishes without holding this mutex.
            due.push_back(job);
        }
    }
    return due;
}

std::optional<JobRecord> SandboxState::job(const std::string& jobId) const
{
    std::lock_guard guard(lock);
    const auto found = jobIndex.find(jobId);
    if (found == jobIndex.end()) return std::nullopt;
    return data.jobs[found->second];
}

std::size_t SandboxState::addReceipt(const std::string& printerId, const std::string& via, const std::string& bytes)
{
    // Rendered outside the lock: a large receipt must not hold up the stand-ins' threads.
    const ReceiptLayout layout = layoutEscPos(bytes);
    ReceiptRecord receipt;
    receipt.printerId = printerId;
    receipt.via = via;
    receipt.received = Clock::now();
    receipt.bytes = bytes;
    receipt.text = layout.plainText();
    receipt.markers = layout.markers;
    receipt.svg = sandbox::receiptSvg(layout);

    std::lock_guard guard(lock);
    // Receipt ids start at 1 and equal the position plus one, which receiptSvg relies on.
    receipt.id = data.receipts.size() + 1;
    for (JobRecord& job : data.jobs) {
        // A receipt is linked only when its bytes equal a job's receipt exactly, and the first
        // such job takes it.
        if (!job.receipt.empty() && job.receipt == bytes) {
            receipt.jobId = job.jobId;
            job.receipts.push_back(receipt.id);
            break;
        }
    }
    data.receipts.push_back(std::move(receipt));
    return data.receipts.back().id;
}

std::optional<std::string> SandboxState::receiptSvg(std::size_t id) const
{
    std::lock_guard guard(lock);
    // Id 0 and ids past the end give nothing.
    if (id == 0 || id > data.receipts.size()) return std::nullopt;
    return data.receipts[id - 1].svg;
}

void SandboxState::addSignIn(const std::string& user)
{
    std::lock_guard guard(lock);
    data.signIns.push_back(AdminSignIn{user, Clock::now()});
}

SandboxSnapshot SandboxState::snapshot() const
{
    std::lock_guard guard(lock);
    return data;
}

std::string SandboxState::json() const
{
    return snapshotJson(snapshot());
}

}  // namespace kestrova::sandbox
