/*
 * Each report is stored under the mutex in an id-keyed map, and each post queues a call to this
 * object's thread that carries only the id. deliver takes the report out of the map and runs the
 * matching handler. drain closes the inbox and empties the map, so the calls still queued find
 * nothing.
 */
#include "app/qt/report_inbox.h"

#include <utility>

#include "app/qt/shell_globals.h"

namespace kestrova {

ReportInbox::ReportInbox(StatusHandler onStatus, JobLineHandler onJobLine, QObject* parent)
    : QObject(parent), onStatus(std::move(onStatus)), onJobLine(std::move(onJobLine))
{
}

bool ReportInbox::postStatus(const PrinterService::Status& status) { return post(Report(status)); }

bool ReportInbox::postJobLine(const QString& line) { return post(Report(line)); }

bool ReportInbox::post(Report report)
{
    // The queued call is made under the lock, so a drain either sees the report in pending
    // or happens before it and refuses it: nothing slips past a drain.
    std::lock_guard lock(mutex);
    if (closed) {
        return false;
    }
    // Ids only grow, so a new report never takes the key of one that is still queued.
    const std::uint64_t id = nextId++;
    pending.emplace(id, std::move(report));
    const bool queued = QMetaObject::invokeMethod(this, [this, id] { deliver(id); }, Qt::QueuedConnection);
    // A report whose call could not be queued is removed again, so the map holds only reports that
    // a delivery will come for.
    if (!queued) {
        pending.erase(id);
    }
    return queued;
}

void ReportInbox::deliver(std::uint64_t id)
{
    Report report;
    {
        std::lock_guard lock(mutex);
        auto found = pending.find(id);
        if (found == pending.end()) {
            return;  // discarded by a drain
        }
        report = std::move(found->second);
        pending.erase(found);
    }
    // The handlers run after the lock is released, so a handler may post or drain without
    // deadlocking.
    if (const auto* status = std::get_if<PrinterService::Status>(&report)) {
        if (onStatus) onStatus(*status);
    } else if (onJobLine) {
        onJobLine(std::get<QString>(report));
    }
}

std::size_t ReportInbox::drain()
{
    std::map<std::uint64_t, Report> discarded;
    {
        std::lock_guard lock(mutex);
        closed = true;
        discarded.swap(pending);
    }
    return discarded.size();
}

std::size_t ReportInbox::queued() const
{
    std::lock_guard lock(mutex);
    return pending.size();
}

QString jobResultLine(const PrinterService::JobResult& result)
{
    // A job "42" that failed with the message "offline" gives "42 failed: offline"; a printed one
    // gives "42 printed".
    std::string line = result.printed ? result.jobId + " printed" : result.jobId + " failed: " + result.message;
    return QString::fromStdU16String(Utf8ToWide(line));
}

PrinterService::StatusCallback statusAdapter(ReportInbox& inbox)
{
    return [&inbox](const PrinterService::Status& status) { inbox.postStatus(status); };
}

PrinterService::JobResultCallback jobResultAdapter(ReportInbox& inbox)
{
    return [&inbox](const PrinterService::JobResult& result) { inbox.postJobLine(jobResultLine(result)); };
}

}  // namespace kestrova
