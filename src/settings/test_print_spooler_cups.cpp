// The test print through the spooler: one RAW document named "Kestrova Test Print" on the
// named CUPS queue. Once the job exists, any failure cancels it, so that nothing half-sent
// stays queued.
#include <cups/cups.h>
#include <cerrno>
#include <string>

#include "output/cups_connection.h"
#include "output/cups_destination.h"
#include "platform/error_text.h"
#include "service/json.h"
#include "settings/test_print.h"

namespace kestrova {

namespace {

constexpr char kDocumentName[] = "Kestrova Test Print";

// The scheduler's text for the calling thread's last request on the connection; for a request
// that gave up waiting, the text of a time-out (libcups may leave an earlier request's behind).
std::u16string lastSpoolerErrorText(const SchedulerConnection& scheduler)
{
    if (scheduler.timedOut()) return windowsErrorText(ETIMEDOUT);
    const char* text = cupsLastErrorString();
    if (text == nullptr || text[0] == '\0') text = ippErrorString(cupsLastError());
    std::u16string wide = utf8ToUtf16(text != nullptr ? text : "");
    return wide.empty() ? u"Unknown Windows error." : wide;
}

// Sends the document of an existing job; false leaves the failure in the thread's last error.
bool sendDocument(const SchedulerConnection& scheduler, const std::string& queue, int jobId)
{
    http_t* http = scheduler.get();
    if (cupsStartDocument(http, queue.c_str(), jobId, kDocumentName, CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
        return false;
    }
    if (cupsWriteRequestData(http, kTestReceipt.data(), kTestReceipt.size()) != HTTP_STATUS_CONTINUE) {
        cupsFinishDocument(http, queue.c_str());  // ends the request; the write error is what counts
        return false;
    }
    return cupsFinishDocument(http, queue.c_str()) == IPP_STATUS_OK && !scheduler.timedOut();
}

}  // namespace

void runSpoolerTestPrint(TestPrintJob& job)
{
    const std::u16string& destination = job.printer.destination;
    const std::u16string openFailure = u"Could not open Windows printer \"" + destination + u"\": ";
    std::string queue = utf16ToUtf8(destination);
    if (queue.empty()) {
        job.message = openFailure + u"The printer name is invalid.";
        return;
    }
    // Every request gives up after the scheduler request time-out, so a scheduler that hangs
    // ends the test print with the message of the step that waited.
    std::u16string reason;
    int jobId = 0;
    {
        SchedulerConnection scheduler(true);
        http_t* http = scheduler.get();
        if (http == nullptr) {
            job.message = openFailure + windowsErrorText(errno);
            return;
        }
        if (!cupsQueueExists(http, queue)) {
            job.message = openFailure + lastSpoolerErrorText(scheduler);
            return;
        }
        jobId = cupsCreateQueueJob(http, queue, kDocumentName);
        if (jobId == 0) {
            job.message = u"Could not start a RAW test-print job: " + lastSpoolerErrorText(scheduler);
            return;
        }
        if (sendDocument(scheduler, queue, jobId)) {
            job.succeeded = true;
            job.message = kTestPrintSucceeded;
            return;
        }
        reason = lastSpoolerErrorText(scheduler);
    }

    // The connection may be mid-request after a failed write; cancel over a fresh one.
    SchedulerConnection cancel(true);
    if (cancel.get() != nullptr) cupsCancelJob2(cancel.get(), queue.c_str(), jobId, 0);
    job.message = u"Windows could not send the RAW test print: " + reason;
}

}  // namespace kestrova
