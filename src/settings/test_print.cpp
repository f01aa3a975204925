#include "settings/test_print.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace kestrova {

namespace {

std::atomic<int> running{0};

}  // namespace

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
        ++running;
        std::thread worker([raw, report = std::move(report)]() mutable {
            std::unique_ptr<TestPrintJob> owned(raw);
            runTestPrint(*owned);
            report(std::move(owned));
            --running;
        });
        job.release();
        worker.detach();
    } catch (const std::system_error& failure) {
        --running;
        errorCode = failure.code().value();
        return false;
    }
    return true;
}

int runningTestPrints() { return running.load(); }

}  // namespace kestrova
