// The worker loop: wake-ups, retries on the step intervals, callbacks that call back into
// the service, and the start-up recovery pass over the job ledger.

#include <algorithm>

#include "service_test_support.h"

namespace kestrova::test {
namespace {

using Access = PrinterServiceTestAccess;
using Status = PrinterService::Status;
using JobResult = PrinterService::JobResult;

class ServiceWorkerTest : public RunningServiceTest {};

TEST_F(ServiceWorkerTest, ConfigurationChangeWakesTheWorkerAtOnce)
{
    Reports reports;
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    reports.install(service);
    std::string error;
    ASSERT_TRUE(startService(service, error)) << error;
    // Once the first pass is done, the last status says no printer is configured.
    ASSERT_TRUE(reports.waitFor(firstTurnDone));
    EXPECT_FALSE(reports.statusList().back().printersConfigured);

    // Registration is not due for an hour; only the change can bring the pass forward.
    ASSERT_TRUE(service.configurePrinter(networkPrinter("k|P"), error)) << error;
    // Any status may show the change, not only the last, since the worker can report again after
    // it.
    EXPECT_TRUE(reports.waitFor([](const Reports::Statuses& s, const Reports::Results&) {
        return std::any_of(s.begin(), s.end(), [](const Status& x) { return x.printersConfigured; });
    }));
    service.stop();
}

TEST_F(ServiceWorkerTest, RejectedCredentialsWakeTheWorkerAtOnce)
{
    const std::string kRejected =
        "Print job service rejected MQTT authentication; refreshing device credentials.";
    Reports reports;
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    reports.install(service);
    Access access(service);
    std::string error;
    ASSERT_TRUE(startService(service, error)) << error;
    ASSERT_TRUE(reports.waitFor(firstTurnDone));

    {
        // The flag is set under the service mutex, and the condition variable is notified after
        // the lock is released, so the woken worker sees it set.
        std::lock_guard lock(access.mutex());
        access.credentialsRejected() = true;
    }
    access.wake().notify_one();
    // The rejection is reported, then the device check runs again although it is not due.
    EXPECT_TRUE(reports.waitFor([&](const Reports::Statuses& s, const Reports::Results&) {
        // This needs a status after the rejection, not just the rejection itself.
        auto at = std::find_if(s.begin(), s.end(), [&](const Status& x) { return x.message == kRejected; });
        return at != s.end() && std::next(at) != s.end();
    }));
    service.stop();
    const auto statuses = reports.statusList();
    // The rejection is reported once and the flag is cleared, so one rejection leads to one
    // refresh.
    EXPECT_EQ(countMessage(statuses, kRejected), 1u);
    EXPECT_FALSE(access.credentialsRejected());
}

TEST_F(ServiceWorkerTest, FailedStepsAreRetriedOnTheirIntervals)
{
    ServiceIntervals quick = sleepyIntervals();
    // A short tick and short retries let several failed passes fit into the wait; the other sleepy
    // intervals stay as they are.
    quick.workerTick = 5ms;
    quick.deviceCheckRetry = 20ms;
    quick.registrationRetry = 20ms;
    Reports reports;
    PrinterService service(unreachableDeployment(), quick);
    reports.install(service);
    std::string error;
    ASSERT_TRUE(startService(service, error)) << error;
    ASSERT_TRUE(reports.waitFor(firstTurnDone));
    const auto first = reports.statusList();
    // In the first turn, status 0 is the device check's failure and status 2 the registration's.
    // They must differ for the counts below to tell them apart.
    const std::string deviceError = first[0].message;
    const std::string registrationError = first[2].message;
    ASSERT_FALSE(deviceError.empty());
    ASSERT_FALSE(registrationError.empty());
    ASSERT_NE(deviceError, registrationError);

    EXPECT_TRUE(reports.waitFor([&](const Reports::Statuses& s, const Reports::Results&) {
        // At least six device failures and three registration failures show both steps failing
        // again on their retry intervals, not once only.
        return countMessage(s, deviceError) >= 6 && countMessage(s, registrationError) >= 3;
    }));
    service.stop();
}

TEST_F(ServiceWorkerTest, RegistrationWithoutPrintersAsksForOne)
{
    // A stored device and no printers: the pass has nothing to register and succeeds.
    fs::create_directories(dataDir);
    writeBytes(statePath, protect("{\"deviceToken\":\"tok\",\"deviceAuth\":\"auth\"}"));
    Reports reports;
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    reports.install(service);
    std::string error;
    ASSERT_TRUE(startService(service, error)) << error;
    EXPECT_TRUE(reports.waitFor([](const Reports::Statuses& s, const Reports::Results&) {
        return countMessage(s, "Add a printer and its Print API key in Printers.") == 1;
    }));
    service.stop();
    // No status from start to stop claims printers configured or the API connected.
    for (const Status& s : reports.statusList()) {
        EXPECT_FALSE(s.printersConfigured);
        EXPECT_FALSE(s.apiConnected);
    }
}

TEST_F(ServiceWorkerTest, CallbacksMayCallBackIntoTheService)
{
    fs::create_directories(dataDir);
    // One printer and one uncertain job, so the start-up recovery pass reports j-1 and the result
    // callback runs.
    writeBytes(statePath, protect("{\"printers\":[{\"id\":\"P\",\"apiKey\":\"k|P\",\"host\":\"h\"}],"
                                  "\"pendingJobs\":[" +
                                  ledgerEntry("j-1", "P", "o", "uncertain", "stuck") + "]}"));
    Reports reports;
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    service.setCallbacks(
        [&](const Status& status) {
            reports.addStatus(status);
            // This calls into the service from within the status callback; if that call blocked,
            // the wait below would time out.
            EXPECT_EQ(service.printerIds(), std::vector<std::string>{"P"});
        },
        [&](const JobResult& result) {
            reports.addResult(result);
            // Both of these report while a callback is running, and the count below expects each
            // to carry seen j-1.
            service.reportMessage("seen " + result.jobId);
            service.reportPrinterState(true, false);
            // Replacing the callables while one of them runs is safe: the caller holds a copy.
            service.setCallbacks([&](const Status& status) { reports.addStatus(status); }, nullptr);
        });
    std::string error;
    ASSERT_TRUE(startService(service, error)) << error;
    EXPECT_TRUE(reports.waitFor([](const Reports::Statuses& s, const Reports::Results&) {
        // Both reports made from inside the callback arrive, and the worker goes on reporting
        // through the replaced callable.
        return countMessage(s, "seen j-1") == 2 && !s.empty() && s.back().message != "seen j-1";
    }));
    service.stop();
}

TEST_F(ServiceWorkerTest, RecoveryPassBlocksInterruptedDeliveriesAndQueuesTheRest)
{
    fs::create_directories(dataDir);
    // Five jobs in scrambled id order: fetch and ready can resume, while delivery_started and the
    // two uncertain jobs cannot.
    writeBytes(statePath, protect("{\"printers\":[{\"id\":\"P\",\"apiKey\":\"k|P\",\"host\":\"h\"}],"
                                  "\"pendingJobs\":[" +
                                  ledgerEntry("j-05", "P", "o5", "fetch") + "," +
                                  ledgerEntry("j-03", "P", "o3", "delivery_started", "old") + "," +
                                  ledgerEntry("j-01", "P", "o1", "ready", "earlier failure") + "," +
                                  ledgerEntry("j-04", "P", "o4", "uncertain", "stuck") + "," +
                                  ledgerEntry("j-02", "P", "o2", "uncertain") + "]}"));
    Reports reports;
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    Access access(service);
    std::set<std::string> activeAtFirstReport;
    std::string fileAtFirstReport;
    service.setCallbacks([&](const Status& status) { reports.addStatus(status); },
                         [&](const JobResult& result) {
                             // The snapshot is taken only at the first result, under the service
                             // mutex, before anything is recorded. stateJson gives the file as
                             // saved at that moment.
                             if (reports.resultList().empty()) {
                                 std::lock_guard lock(access.mutex());
                                 activeAtFirstReport = access.activeJobs();
                                 fileAtFirstReport = stateJson();
                             }
                             reports.addResult(result);
                         });
    std::string error;
    ASSERT_TRUE(startService(service, error)) << error;
    // Stopping before the checks keeps the recorded results and the ledger from changing under
    // them.
    ASSERT_TRUE(reports.waitFor([](const Reports::Statuses&, const Reports::Results& r) { return r.size() >= 3; }));
    service.stop();

    // Resumable jobs are queued for delivery before anything is reported.
    EXPECT_EQ(activeAtFirstReport, (std::set<std::string>{"j-01", "j-05"}));

    // Interrupted deliveries are saved as uncertain before they are reported.
    EXPECT_NE(fileAtFirstReport.find(ledgerEntry("j-02", "P", "o2", "uncertain", kStoppedAfterDelivery)),
              std::string::npos);
    // j-02 had no error and j-03 was delivery_started; both are saved with the
    // stopped-after-delivery message, while j-04 keeps its own stuck text.
    EXPECT_NE(fileAtFirstReport.find(ledgerEntry("j-03", "P", "o3", "uncertain", kStoppedAfterDelivery)),
              std::string::npos);
    EXPECT_NE(fileAtFirstReport.find(ledgerEntry("j-04", "P", "o4", "uncertain", "stuck")), std::string::npos);

    // Each is reported once, in job-id order, and none is delivered again.
    const auto results = reports.resultList();
    // Expected in job-id order, although the file listed j-03, j-04 and then j-02.
    const std::vector<std::pair<std::string, std::string>> uncertain = {
        {"j-02", kStoppedAfterDelivery}, {"j-03", kStoppedAfterDelivery}, {"j-04", "stuck"}};
    ASSERT_GE(results.size(), 3u);
    for (std::size_t i = 0; i < uncertain.size(); ++i) {
        const auto& [jobId, message] = uncertain[i];
        SCOPED_TRACE(jobId);
        EXPECT_EQ(results[i].jobId, jobId);
        EXPECT_EQ(results[i].printerId, "P");
        EXPECT_FALSE(results[i].printed);
        EXPECT_EQ(results[i].message, message);
        EXPECT_EQ(std::count_if(results.begin(), results.end(), [&](const JobResult& r) { return r.jobId == jobId; }),
                  1);
        // The status text joins the job id and the same message the result carries.
        EXPECT_EQ(countMessage(reports.statusList(),
                               "Print job " + jobId + " has an uncertain delivery outcome. " + message),
                  1u);
    }
    {
        std::lock_guard lock(access.mutex());
        // The in-memory ledger matches the saved file: j-03 is uncertain and j-02 carries the
        // stopped message.
        EXPECT_EQ(access.pendingJobs()["j-03"].stage, JobStage::Uncertain);
        EXPECT_EQ(access.pendingJobs()["j-02"].error, kStoppedAfterDelivery);
    }
}

}  // namespace
}  // namespace kestrova::test
