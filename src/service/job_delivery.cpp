// The delivery pipeline: carries one accepted job from its ledger entry to its end. Every
// stage is saved before the next outward step, so a job whose bytes may have reached a printer
// is never sent again automatically. Also the ordering platform's three job calls.

#include <algorithm>
#include <thread>
#include <utility>

#include "output/receipt_transport.h"
#include "platform/base64.h"
#include "service/http.h"
#include "service/json.h"
#include "service/printer_service.h"

namespace kestrova {

namespace {

const char* const kBlockedDefault =
    "Print delivery may already have reached the printer; automatic reprinting is blocked. Verify the printer "
    "and handle this job manually.";
const char* const kReadyNotSaved =
    "The fetched print job could not be saved durably; it was not sent to the printer.";
const char* const kIntentNotSaved =
    "The print-delivery intent could not be saved durably; the receipt was not sent to the printer.";
const char* const kCompletionNotSaved =
    "The printer accepted the job, but the completion record could not be saved. The job is marked uncertain "
    "to prevent automatic duplication.";
const char* const kPrinted = "Print data was sent; physical printing is not confirmed.";
const char* const kMaybeSentSuffix =
    " The printer may have received some or all of this job. Automatic retry is blocked; verify the printer "
    "before manually retrying.";

constexpr int kDeliveryAttempts = 3;
constexpr std::int32_t kMaxCopies = 99;

// The number of copies a mapping asks for, within 1..99. Anything below one prints once: a
// count of zero or less must never turn into "every copy delivered" with nothing sent.
std::int32_t copiesToSend(std::int32_t configured)
{
    return std::clamp<std::int32_t>(configured, 1, kMaxCopies);
}

struct CopiesResult {
    DeliveryOutcome outcome = DeliveryOutcome::Delivered;
    std::string message;
};

}  // namespace

void PrinterService::deliverJob(const std::string& jobId)
{
    PendingJob entry;
    PrinterMapping mapping;
    {
        std::lock_guard lock(mutex);
        const auto found = pendingJobs.find(jobId);
        if (found == pendingJobs.end()) {
            activeJobs.erase(jobId);
            return;
        }
        entry = found->second;
        if (entry.stage == JobStage::DeliveryStarted || entry.stage == JobStage::Uncertain) {
            activeJobs.erase(jobId);
        } else {
            const auto printer = printers.find(entry.printerId);
            if (printer != printers.end()) {
                mapping = printer->second;
            }
        }
    }

    const auto finishFailed = [&](const std::string& failure) {
        reportPrintError(jobId, failure);
        {
            std::lock_guard lock(mutex);
            activeJobs.erase(jobId);
        }
        reportJobResult({jobId, entry.printerId, false, failure});
    };

    if (entry.stage == JobStage::DeliveryStarted || entry.stage == JobStage::Uncertain) {
        const std::string blocked = entry.error.empty() ? std::string(kBlockedDefault) : entry.error;
        reportMessage("Print job " + jobId + " has an uncertain delivery outcome. " + blocked);
        reportPrintError(jobId, blocked);
        reportJobResult({jobId, entry.printerId, false, blocked});
        return;
    }

    if (mapping.id.empty()) {
        const std::string noPrinter = "No configured printer matches the pending printer_id \"" + entry.printerId + "\".";
        setJobStage(jobId, entry.stage, noPrinter);
        finishFailed(noPrinter);
        return;
    }

    // A printer that took nothing of its last job is paused: the job fails at once with that
    // attempt's message and is left where a failed attempt leaves it, to be tried again on its
    // next notification or at the next start.
    if (std::string unreachable; printerPaused(mapping.id, unreachable)) {
        reportJobStatus(jobId, "received");
        setJobStage(jobId, JobStage::Ready, unreachable);
        finishFailed(unreachable);
        return;
    }

    reportJobStatus(jobId, "received");

    std::string receipt;
    std::string fetchError;
    if (!fetchReceipt(mapping, entry.orderId, receipt, fetchError)) {
        setJobStage(jobId, JobStage::Fetch, fetchError);
        finishFailed(fetchError);
        return;
    }
    if (!setJobStage(jobId, JobStage::Ready, std::string())) {
        finishFailed(kReadyNotSaved);
        return;
    }
    reportJobStatus(jobId, "data_fetched");

    // No byte reaches a printer before this record is on disk.
    if (!setJobStage(jobId, JobStage::DeliveryStarted, std::string())) {
        finishFailed(kIntentNotSaved);
        return;
    }

    // Each attempt starts again with the first copy, and only while nothing of the job can have
    // reached the printer.
    const std::int32_t copies = copiesToSend(mapping.copies);
    CopiesResult result;
    for (int attempt = 0; attempt < kDeliveryAttempts; ++attempt) {
        bool copyDelivered = false;
        result = CopiesResult{};
        for (std::int32_t copy = 0; copy < copies; ++copy) {
            auto [outcome, transportMessage] = sendReceiptCopy(mapping, receipt);
            if (outcome == DeliveryOutcome::Delivered) {
                copyDelivered = true;
                continue;
            }
            result.outcome = (outcome == DeliveryOutcome::MaybeSent || copyDelivered) ? DeliveryOutcome::MaybeSent
                                                                                        : DeliveryOutcome::NotSent;
            result.message = std::move(transportMessage);
            break;
        }
        if (result.outcome != DeliveryOutcome::NotSent || attempt == kDeliveryAttempts - 1) {
            break;
        }
        std::this_thread::sleep_for(attempt == 0 ? intervals.deliveryPause1 : intervals.deliveryPause2);
    }

    // Only a printer that took nothing in every attempt is unreachable; one that took bytes
    // answered, whatever became of them.
    if (result.outcome == DeliveryOutcome::NotSent) {
        markPrinterUnreachable(mapping, result.message);
    } else {
        clearPrinterBackoff(mapping.id);
    }

    if (result.outcome == DeliveryOutcome::Delivered) {
        if (recordCompletion(jobId)) {
            // The platform hears "printed" only once the completion is on disk.
            reportJobStatus(jobId, "printed");
            {
                std::lock_guard lock(mutex);
                activeJobs.erase(jobId);
            }
            reportJobResult({jobId, entry.printerId, true, kPrinted});
        } else {
            reportMessage(kCompletionNotSaved);
            finishFailed(kCompletionNotSaved);
        }
        return;
    }

    std::string failure = std::move(result.message);
    JobStage stage = JobStage::Ready;
    if (result.outcome == DeliveryOutcome::MaybeSent) {
        failure += kMaybeSentSuffix;
        stage = JobStage::Uncertain;
    }
    setJobStage(jobId, stage, failure);
    finishFailed(failure);
}

bool PrinterService::fetchReceipt(const PrinterMapping& mapping, const std::string& orderId, std::string& bytes,
                                  std::string& error)
{
    bytes.clear();
    const std::string body = "{\"query\":{\"_id\":\"" + escapeJsonString(orderId) + "\"}}";
    const HttpResponse response =
        postJsonWithRetry(deployment.platformApiBase + "/printing/client/order-to-escpos", body, mapping.apiKey);
    if (!response.ok) {
        error = "ESC/POS receipt retrieval failed: " + response.error;
        return false;
    }
    JsonValue root;
    if (!parseJson(response.body, root)) {
        error = "Brasslane returned an invalid ESC/POS response.";
        return false;
    }
    // Encoders that wrap their output put line breaks into the text; like the Windows edition's
    // decoder, skip white space between the characters. Anything else outside the alphabet
    // still makes the data invalid.
    std::string text = jsonStringMember(root, "data");
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; });
    if (text.empty() || !base64Decode(text, bytes) || bytes.empty()) {
        bytes.clear();
        error = "Brasslane returned empty or invalid base64 ESC/POS data.";
        return false;
    }
    return true;
}

void PrinterService::reportJobStatus(const std::string& jobId, const std::string& value)
{
    const std::string url = deployment.platformApiBase + "/printing/jobs/update/status?_id=" + percentEncode(jobId) +
                            "&status=" + percentEncode(value);
    const HttpResponse response = httpRequest(url, u"GET", std::string(), std::string());
    if (!response.ok) {
        reportMessage("Brasslane job status update failed: " + response.error);
    }
}

void PrinterService::reportPrintError(const std::string& jobId, const std::string& message)
{
    const std::string body =
        "{\"_id\":\"" + escapeJsonString(jobId) + "\",\"error\":\"" + escapeJsonString(message) + "\"}";
    const HttpResponse response =
        httpRequest(deployment.platformApiBase + "/printing/jobs/update/error", u"POST", body, std::string());
    if (!response.ok) {
        reportMessage("Brasslane could not record the print error: " + response.error);
    }
}

}  // namespace kestrova
