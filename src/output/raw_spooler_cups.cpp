// A RAW document through the CUPS scheduler. The spooler's steps map onto the scheduler's
// operations as follows:
//
//   open the printer      connect to the scheduler and ask for the named queue's attributes
//   start the document    Create-Job, then Send-Document with the RAW format (the data follows)
//   start/end the page    nothing: a RAW document has no pages
//   write                 the document data, in pieces of at most 1 MiB
//   end the document      finish Send-Document and read the scheduler's answer
//   close the printer     close the connection
//
// The error number in every message is the scheduler's last IPP status (cupsLastError()).

#include <cups/cups.h>

#include <algorithm>
#include <cstddef>

#include "output/cups_connection.h"
#include "output/cups_destination.h"
#include "output/receipt_transport.h"
#include "service/json.h"

namespace kestrova {

namespace {

constexpr std::size_t kLargestWrite = 1048576;
constexpr const char* kDocumentName = "Kestrova receipt";

// The text followed by the scheduler's last status, or by the number of a request that gave
// up waiting (libcups may leave the status of an earlier request behind then).
std::string withLastError(const char* text, const SchedulerConnection& scheduler)
{
    const int number = scheduler.timedOut() ? kSchedulerTimedOutError : static_cast<int>(cupsLastError());
    return std::string(text) + std::to_string(number) + ").";
}

bool succeeded(ipp_status_t status) { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }

// A worker thread must never stop to ask for a password on a terminal: refuse instead, which
// fails the request with the scheduler's authorisation status.
const char* noPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// A job whose document never started holds no data; cancel it so that no empty job waits in
// the queue. The first connection may be mid-request, so this uses a fresh one.
void cancelEmptyJob(const std::string& queue, int job)
{
    SchedulerConnection scheduler(false);
    if (scheduler.get() != nullptr) cupsCancelJob2(scheduler.get(), queue.c_str(), job, 0);
}

}  // namespace

std::pair<DeliveryOutcome, std::string> sendRawSpooler(const std::u16string& sharedName, const std::string& receipt)
{
    if (sharedName.empty()) return {DeliveryOutcome::NotSent, "The Windows shared printer name is empty."};

    const std::string queue = utf16ToUtf8(sharedName);
    if (queue.empty()) {
        // Text that is not valid UTF-16 names no queue: report it as the scheduler reports an
        // unknown one.
        return {DeliveryOutcome::NotSent, "Windows could not open the shared printer (error " +
                                              std::to_string(static_cast<int>(IPP_STATUS_ERROR_NOT_FOUND)) + ")."};
    }

    cupsSetPasswordCB2(noPassword, nullptr);
    // The printer handle: one connection to the scheduler, closed on every path. Each request
    // on it gives up after the request time-out; that failure is reported like any other, so
    // a scheduler that hangs before the document started costs a retry-safe NotSent and one
    // that hangs later a MaybeSent.
    SchedulerConnection scheduler(false);
    http_t* http = scheduler.get();
    if (http == nullptr || !cupsQueueExists(http, queue)) {
        return {DeliveryOutcome::NotSent,
                withLastError("Windows could not open the shared printer (error ", scheduler)};
    }

    // The scheduler refuses a document without data ("No file in print request") and would keep
    // the job waiting for one. With nothing to print, the copy is complete once the queue is
    // known to exist.
    if (receipt.empty()) return {DeliveryOutcome::Delivered, std::string()};

    const int job = cupsCreateQueueJob(http, queue, kDocumentName);
    if (job == 0)
        return {DeliveryOutcome::NotSent,
                withLastError("Windows could not start the RAW print job (error ", scheduler)};
    if (cupsStartDocument(http, queue.c_str(), job, kDocumentName, CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
        std::string message = withLastError("Windows could not start the RAW print job (error ", scheduler);
        cancelEmptyJob(queue, job);
        return {DeliveryOutcome::NotSent, message};
    }

    // From here on bytes may reach the printer: every failure is MaybeSent, and only the first
    // one is reported.
    std::string failure;
    const char* data = receipt.data();
    std::size_t left = receipt.size();
    while (left > 0) {
        const std::size_t piece = std::min(left, kLargestWrite);
        if (cupsWriteRequestData(http, data, piece) != HTTP_STATUS_CONTINUE) {
            failure = withLastError("Windows could not write the complete RAW print job (error ", scheduler);
            break;
        }
        data += piece;
        left -= piece;
    }

    // The document is ended even after a failed write, as the spooler ends it.
    const ipp_status_t finished = cupsFinishDocument(http, queue.c_str());
    if ((!succeeded(finished) || scheduler.timedOut()) && failure.empty()) {
        failure = withLastError("Windows could not finish the print job (error ", scheduler);
    }

    if (!failure.empty()) return {DeliveryOutcome::MaybeSent, failure};
    return {DeliveryOutcome::Delivered, std::string()};
}

}  // namespace kestrova
