#pragma once
// Service reports on their way to the main window. The service reports on its worker thread
// or the MQTT library's thread; each report travels to the UI thread as a queued call that
// carries a copy, and the window can drop whatever is still under way when it closes.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <variant>

#include "service/printer_service.h"

namespace kestrova {

class ReportInbox : public QObject {
    Q_OBJECT
public:
    using StatusHandler = std::function<void(const PrinterService::Status&)>;
    using JobLineHandler = std::function<void(const QString&)>;

    // The handlers run on the thread this object lives in, one report at a time, in the
    // order the reports were posted.
    ReportInbox(StatusHandler onStatus, JobLineHandler onJobLine, QObject* parent = nullptr);

    // Any thread: queue a copy for the handlers. False when the report was dropped because
    // the inbox is closed or the call could not be queued.
    bool postStatus(const PrinterService::Status& status);
    bool postJobLine(const QString& line);

    // Discards every report still queued, unread, and refuses later ones. Returns how many
    // were discarded. Calls already queued for them find nothing and do nothing.
    std::size_t drain();

    std::size_t queued() const;

private:
    using Report = std::variant<PrinterService::Status, QString>;

    bool post(Report report);
    void deliver(std::uint64_t id);

    StatusHandler onStatus;
    JobLineHandler onJobLine;
    mutable std::mutex mutex;
    std::map<std::uint64_t, Report> pending;  // owns every report between post and delivery
    std::uint64_t nextId = 0;
    bool closed = false;
};

// The text a job result shows after "Print job: ".
QString jobResultLine(const PrinterService::JobResult& result);

// The service callbacks: they copy the report into the inbox and never touch a widget.
PrinterService::StatusCallback statusAdapter(ReportInbox& inbox);
PrinterService::JobResultCallback jobResultAdapter(ReportInbox& inbox);

}  // namespace kestrova
