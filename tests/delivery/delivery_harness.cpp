/*
 * Sets up the shared fixture for the delivery suites and the helpers they use. SetUp makes a
 * temporary work and data directory, points the protection key file and the HTTPS CA bundle at
 * test material, and starts the platform server and the virtual printer. It then builds a service
 * through replaceService and configures P1 against the printer. ReportLog gathers what the service
 * reports through its two callbacks under one mutex and wakes waiting threads through a condition
 * variable. The other helpers build notification and receipt payloads, and they turn the
 * platform's recorded calls and the service's ledger into values that tests compare directly.
 */
#include "delivery_harness.h"

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/protected_storage.h"
#include "service/http.h"
#include "test_ca.h"

namespace kestrova::test {

std::string notification(const std::string& jobId, const std::string& orderId, const std::string& printerId,
                         const std::string& type)
{
    // Each field goes through escapeJsonString, so ids that contain quotes, slashes or non-ASCII
    // bytes still give valid JSON. The title is always "New order".
    return "{\"job_id\":\"" + escapeJsonString(jobId) + "\",\"order_id\":\"" + escapeJsonString(orderId) +
           "\",\"printer_id\":\"" + escapeJsonString(printerId) + "\",\"printer_type\":\"" +
           escapeJsonString(type) + "\",\"title\":\"New order\"}";
}

std::string receiptFor(const std::string& orderId, std::size_t size)
{
    // The explicit length 2 keeps the ESC byte and the '@' as raw receipt bytes. For "O1" the
    // header plus "Order O1\n" is 11 bytes.
    std::string receipt = std::string("\x1b@", 2) + "Order " + orderId + "\n";
    // An embedded NUL checks that the byte path never treats the receipt as a C string.
    receipt.push_back('\0');
    // Filler letters are added until 3 bytes short of size. For "O1" and size 300: 12 bytes so
    // far, letters up to 297, then the 3-byte trailer makes exactly 300. A header already longer
    // than size-3 gets no filler and exceeds size.
    for (std::size_t i = 0; receipt.size() + 3 < size; ++i) receipt.push_back(static_cast<char>('a' + i % 26));
    // The length 3 is required because the literal contains a NUL, and without it the string would
    // stop before that byte.
    receipt += std::string("\x1dV\x00", 3);
    return receipt;
}

void ReportLog::attach(PrinterService& service)
{
    // The first callback records status messages and the second records job results. Each captures
    // this, so the ReportLog must outlive the service it is attached to.
    service.setCallbacks(
        [this](const PrinterService::Status& status) {
            {
                std::lock_guard guard(lock);
                lines.push_back(status.message);
            }
            // Notification happens after the lock is released, so a woken waiter can take the
            // mutex at once and recheck its predicate.
            changed.notify_all();
        },
        [this](const PrinterService::JobResult& result) {
            {
                std::lock_guard guard(lock);
                jobResults.push_back(result);
            }
            changed.notify_all();
        });
}

std::vector<std::string> ReportLog::statusLines() const
{
    std::lock_guard guard(lock);
    // Returns a copy, so callers can iterate while callbacks on other threads keep appending.
    return lines;
}

std::vector<PrinterService::JobResult> ReportLog::results() const
{
    std::lock_guard guard(lock);
    return jobResults;
}

bool ReportLog::waitForResults(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(lock);
    // The predicate form covers spurious wakeups and results that arrived before the wait began.
    // It returns false only if the count is still short when the timeout expires.
    return changed.wait_for(guard, timeout, [&] { return jobResults.size() >= count; });
}

bool ReportLog::waitForStatusLine(const std::string& line, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(lock);
    // Matches the whole line exactly, at any position in the history.
    return changed.wait_for(guard, timeout, [&] {
        for (const std::string& seen : lines) {
            if (seen == line) return true;
        }
        return false;
    });
}

void DeliveryHarness::SetUp()
{
    workDirectory = makeTemporaryDirectory("kestrova-delivery-");
    dataDirectory = workDirectory + "/data";
    int code = 0;
    // On failure the OS error code is printed with the assertion.
    ASSERT_TRUE(createDirectories(dataDirectory, code)) << code;
    // A throwaway user key, so that the suites never touch the real one.
    setProtectionKeyFile(workDirectory + "/protection.key");
    // The service's HTTPS client then accepts the test CA's certificate from the platform server.
    setHttpsCaBundle(sharedTestCertificates().caPem);

    platform = std::make_unique<PlatformApiStandIn>();
    // A failed ASSERT returns from SetUp, and gtest then skips the test body.
    ASSERT_TRUE(platform->ok()) << platform->error();
    printer = std::make_unique<VirtualPrinter>();
    ASSERT_TRUE(printer->ok()) << printer->error();
    // The service must exist before configurePrinter, which calls into it.
    replaceService();
    configurePrinter();
}

void DeliveryHarness::TearDown()
{
    // The fault hook is global, so it is cleared first to keep one test's injected write failures
    // out of the next.
    setAtomicWriteFaultHook(nullptr);
    // The service goes before the platform and the printer, so it never talks to endpoints that
    // are already torn down.
    service.reset();
    platform.reset();
    printer.reset();
    // Undoes the key file redirection made in SetUp.
    setProtectionKeyFile(std::string());
    // Removes only a directory that SetUp recorded.
    if (!workDirectory.empty()) removeDirectoryTree(workDirectory);
}

Deployment DeliveryHarness::deployment() const
{
    Deployment deployment;
    deployment.platformApiBase = platform->baseUrl();
    // Both APIs are served by the same platform object, with push routes under "/push".
    deployment.pushApiBase = platform->baseUrl() + "/push";
    deployment.pushAppId = "7c41a0f2b93e5d6810c2f4a9";
    return deployment;
}

void DeliveryHarness::replaceService()
{
    service.reset();
    service = std::make_unique<PrinterService>(deployment(), intervals);
    reports = std::make_unique<ReportLog>();
    reports->attach(*service);
    // The data directory has to be set before loadState, so the new service reads the state left
    // by the previous one.
    Access::useDataDirectory(*service, dataDirectory);
    std::string error;
    ASSERT_TRUE(Access::loadState(*service, error)) << error;
}

void DeliveryHarness::configurePrinter(std::int32_t copies)
{
    PrinterConfig config;
    config.name = "Counter";
    config.apiKey = kApiKey;
    config.host = "127.0.0.1";
    // Uses the current printer's port, so tests that replace the printer call this again.
    config.port = printer->port();
    config.copies = copies;
    std::string error;
    ASSERT_TRUE(service->configurePrinter(config, error)) << error;
}

std::vector<std::string> DeliveryHarness::platformLog() const
{
    std::vector<std::string> log;
    for (const auto& call : platform->calls()) {
        switch (call.route) {
        case Route::JobStatus:
            log.push_back("status " + call.jobId + " " + call.status);
            break;
        case Route::PrintError:
            log.push_back("error " + call.jobId + " " + call.error);
            break;
        case Route::ReceiptFetch:
            log.push_back("fetch " + call.orderId);
            break;
        case Route::RegisterDevice:
            log.push_back("register " + call.deviceToken);
            break;
        case Route::Other:
            log.push_back(call.method + " " + call.target);
            break;
        }
    }
    return log;
}

PendingJob DeliveryHarness::entry(const std::string& jobId)
{
    // Access::pendingJobs returns the ledger by value, so the returned entry stays valid after the
    // service changes.
    const auto ledger = Access::pendingJobs(*service);
    const auto found = ledger.find(jobId);
    // EXPECT, not ASSERT, so the test continues. A missing entry then yields a default PendingJob,
    // whose fields fail the caller's comparisons.
    EXPECT_NE(found, ledger.end()) << "no ledger entry for " << jobId;
    return found == ledger.end() ? PendingJob{} : found->second;
}

}  // namespace kestrova::test
