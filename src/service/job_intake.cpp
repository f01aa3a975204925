// Job intake: the MQTT message callback that queues raw notifications, and the worker-side
// acceptance that validates one notification, refuses duplicates and blocked jobs, and records
// a new job durably at stage Fetch before anything is fetched or printed.

#include <mosquitto.h>

#include <utility>

#include "service/json.h"
#include "service/printer_service.h"

namespace kestrova {

namespace {

const char* const kQueueFullMessage = "The print-job queue is full; incoming jobs are being dropped.";
const char* const kInvalidUpdateMessage = "Ignored an invalid print job update.";
const char* const kMissingFieldsErrorReport =
    "Invalid print job: job_id, order_id, printer_id, or printer_type is missing.";
const char* const kMissingFieldsResult =
    "The push message is missing job_id, order_id, printer_id, or printer_type.";
const char* const kDuplicateMessage = "Job was already sent; duplicate ignored. Physical printing is not confirmed.";
const char* const kBlockedMessage =
    "This job has a previously uncertain delivery outcome. Automatic reprinting is blocked; verify the printer.";
const char* const kLedgerFullMessage =
    "The durable pending-job limit was reached; this job was not accepted for printing.";
const char* const kNotSavedMessage = "The print job could not be saved durably and was not sent to the printer.";
const char* const kOversizedUpdateMessage = "Ignored an oversized print job update.";
const char* const kOversizedIdMessage = "Invalid print job: job_id, order_id, or printer_id is longer than 256 bytes.";

// Bounds on what one notification may carry. Ids go into the state file with every save and
// into every report, so without a bound a few notifications could grow the file past what it
// may hold, after which no job could be accepted and no printer changed.
constexpr std::size_t kMaxPayloadBytes = 64u * 1024u;
constexpr std::size_t kMaxIdBytes = 256;

// What the decision under the lock concluded for one notification.
enum class Intake { Refused, Duplicate, Blocked, AlreadyActive, Deliver };

}  // namespace

// Runs on the MQTT library's network thread: copy, append, wake. Nothing here parses,
// saves or prints, so the broker connection is serviced even while the worker is busy.
void PrinterService::onMqttMessage(struct mosquitto*, void* service, const struct mosquitto_message* message)
{
    auto* self = static_cast<PrinterService*>(service);
    if (self == nullptr || message == nullptr || message->payload == nullptr || message->payloadlen <= 0) {
        return;
    }
    // Refused before it is copied: a full queue of such payloads would take gigabytes.
    if (static_cast<std::size_t>(message->payloadlen) > kMaxPayloadBytes) {
        self->reportMessage(kOversizedUpdateMessage);
        return;
    }
    std::string payload(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    {
        std::unique_lock lock(self->mutex);
        if (self->incomingQueue.size() >= kMaxIncomingQueue) {
            lock.unlock();
            self->reportMessage(kQueueFullMessage);
            return;
        }
        self->incomingQueue.push_back(std::move(payload));
    }
    self->wake.notify_one();
}

void PrinterService::acceptJobMessage(const std::string& payload)
{
    JsonValue root;
    if (!parseJson(payload, root) || root.type != JsonType::Object) {
        reportMessage(kInvalidUpdateMessage);
        return;
    }
    const std::string jobId = jsonStringMember(root, "job_id");
    const std::string orderId = jsonStringMember(root, "order_id");
    const std::string printerId = jsonStringMember(root, "printer_id");
    const std::string printerType = jsonStringMember(root, "printer_type");

    // Before anything is stored or sent: an oversized id is never written to the ledger, and
    // an oversized job id is not sent back to the platform either.
    if (jobId.size() > kMaxIdBytes || orderId.size() > kMaxIdBytes || printerId.size() > kMaxIdBytes) {
        const bool jobIdUsable = !jobId.empty() && jobId.size() <= kMaxIdBytes;
        reportMessage(kOversizedIdMessage);
        if (jobIdUsable) {
            reportPrintError(jobId, kOversizedIdMessage);
        }
        const std::string shownPrinterId = printerId.size() <= kMaxIdBytes ? printerId : std::string();
        reportJobResult({jobIdUsable ? jobId : std::string(), shownPrinterId, false, kOversizedIdMessage});
        return;
    }

    if (jobId.empty() || orderId.empty() || printerId.empty() || printerType.empty()) {
        if (!jobId.empty()) {
            reportPrintError(jobId, kMissingFieldsErrorReport);
        }
        reportJobResult({jobId, printerId, false, kMissingFieldsResult});
        return;
    }
    if (printerType != "escpos") {
        const std::string refusal = "Unsupported printer job type \"" + printerType +
                                    "\"; this backend currently prints ESC/POS jobs only.";
        reportJobStatus(jobId, "received");
        reportPrintError(jobId, refusal);
        reportJobResult({jobId, printerId, false, refusal});
        return;
    }

    // One hold of the lock decides between a completed, a pending and a new job and, for a new
    // one, saves it: a notification delivered twice can print at most once.
    Intake decision = Intake::Refused;
    std::string refusal;
    {
        std::lock_guard lock(mutex);
        const auto pending = pendingJobs.find(jobId);
        if (completedJobs.count(jobId) != 0) {
            decision = Intake::Duplicate;
        } else if (pending != pendingJobs.end()) {
            const JobStage stage = pending->second.stage;
            if (stage == JobStage::Fetch || stage == JobStage::Ready) {
                decision = activeJobs.insert(jobId).second ? Intake::Deliver : Intake::AlreadyActive;
            } else {
                decision = Intake::Blocked;
            }
        } else if (printers.find(printerId) == printers.end()) {
            refusal = "No configured printer matches printer_id \"" + printerId + "\".";
        } else if (pendingJobs.size() >= kMaxPendingJobs) {
            refusal = kLedgerFullMessage;
        } else {
            pendingJobs[jobId] = PendingJob{printerId, orderId, JobStage::Fetch, std::string()};
            const bool newlyActive = activeJobs.insert(jobId).second;
            if (saveState()) {
                decision = Intake::Deliver;
            } else {
                pendingJobs.erase(jobId);
                if (newlyActive) {
                    activeJobs.erase(jobId);
                }
                refusal = kNotSavedMessage;
            }
        }
    }

    switch (decision) {
    case Intake::Duplicate:
        reportJobResult({jobId, printerId, true, kDuplicateMessage});
        return;
    case Intake::Blocked:
        reportMessage(kBlockedMessage);
        reportPrintError(jobId, kBlockedMessage);
        reportJobResult({jobId, printerId, false, kBlockedMessage});
        return;
    case Intake::AlreadyActive:
        return;
    case Intake::Deliver:
        deliverJob(jobId);
        return;
    case Intake::Refused:
        reportJobStatus(jobId, "received");
        reportPrintError(jobId, refusal);
        reportJobResult({jobId, printerId, false, refusal});
        return;
    }
}

}  // namespace kestrova
