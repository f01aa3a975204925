// The test print through the spooler: one RAW document named "Kestrova Test Print" on the
// named CUPS queue. Once the job exists, any failure cancels it, so that nothing half-sent
// stays queued.
#include <cups/cups.h>
#include <cerrno>
#include <string>

#include "output/cups_destination.h"
#include "platform/error_text.h"
#include "service/json.h"
#include "settings/test_print.h"

namespace kestrova {

namespace {

constexpr char kDocumentName[] = "Kestrova Test Print";

// The scheduler's text for the calling thread's last request.
std::u16string lastSpoolerErrorText()
{
    const char* text = cupsLastErrorString();
    if (text == nullptr || text[0] == '\0') text = ippErrorString(cupsLastError());
    std::u16string wide = utf8ToUtf16(text != nullptr ? text : "");
    return wide.empty() ? u"Unknown Windows error." : wide;
}

http_t* connectToScheduler()
{
    return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
}

// Sends the document of an existing job; false leaves the failure in the thread's last error.
bool sendDocument(http_t* http, const std::string& queue, int jobId)
{
    if (cupsStartDocument(http, queue.c_str(), jobId, kDocumentName, CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
        return false;
    }
    if (cupsWriteRequestData(http, kTestReceipt.data(), kTestReceipt.size()) != HTTP_STATUS_CONTINUE) {
        cupsFinishDocument(http, queue.c_str());  // ends the request; the write error is what counts
        return false;
    }
    return cupsFinishDocument(http, queue.c_str()) == IPP_STATUS_OK;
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
    http_t* http = connectToScheduler();
    if (http == nullptr) {
        job.message = openFailure + windowsErrorText(errno);
        return;
    }
    if (!cupsQueueExists(http, queue)) {
        job.message = openFailure + lastSpoolerErrorText();
        httpClose(http);
        return;
    }
    int jobId = cupsCreateJob(http, queue.c_str(), kDocumentName, 0, nullptr);
    if (jobId == 0) {
        job.message = u"Could not start a RAW test-print job: " + lastSpoolerErrorText();
        httpClose(http);
        return;
    }
    if (sendDocument(http, queue, jobId)) {
        httpClose(http);
        job.succeeded = true;
        job.message = kTestPrintSucceeded;
        return;
    }

    std::u16string reason = lastSpoolerErrorText();
    // The connection may be mid-request after a failed write; cancel over a fresh one.
    httpClose(http);
    if (http_t* cancel = connectToScheduler()) {
        cupsCancelJob2(cancel, queue.c_str(), jobId, 0);
        httpClose(cancel);
    }
    job.message = u"Windows could not send the RAW test print: " + reason;
}

}  // namespace kestrova
