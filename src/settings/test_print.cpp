#include "settings/test_print.h"

#include <system_error>
#include <thread>

namespace kestrova {

void runTestPrint(TestPrintJob& job)
{
    job.succeeded = false;
    job.message.clear();
    if (job.printer.transport == PrinterTransport::Shared) {
        runSpoolerTestPrint(job);
    } else {
        runTcpTestPrint(job);
    }
}

bool startTestPrintWorker(std::unique_ptr<TestPrintJob>& job, TestPrintReport report, int& errorCode)
{
    errorCode = 0;
    try {
        // The job moves into the thread only once the thread exists; a failed start throws
        // before the lambda's captures are taken from the caller.
        TestPrintJob* raw = job.get();
        std::thread worker([raw, report = std::move(report)]() mutable {
            std::unique_ptr<TestPrintJob> owned(raw);
            runTestPrint(*owned);
            report(std::move(owned));
        });
        job.release();
        worker.detach();
    } catch (const std::system_error& failure) {
        errorCode = failure.code().value();
        return false;
    }
    return true;
}

}  // namespace kestrova
