// The service's lifecycle and worker loop: start and stop, wake-ups, callbacks that call
// back into the service, and the start-up recovery pass over the job ledger.

#include <algorithm>

#include "service_test_support.h"

namespace kestrova::test {
namespace {

using Access = PrinterServiceTestAccess;
using Status = PrinterService::Status;
using JobResult = PrinterService::JobResult;

const char kStoppedAfterDelivery[] =
    "The application stopped after print delivery began. The printer may have received the job; automatic "
    "reprinting is blocked to avoid a duplicate.";

class ServiceLifecycleTest : public ServiceCoreTest {
protected:
    bool startService(PrinterService& service, std::string& error)
    {
        return service.start(u16(dataDir), u16(runtimeDir), error);
    }

    // The first turn reports the failed device check and the failed registration pass;
    // after that the worker has nothing to do until it is woken.
    static bool firstTurnDone(const Reports::Statuses& s, const Reports::Results&) { return s.size() >= 3; }
};

std::size_t countMessage(const Reports::Statuses& statuses, const std::string& message)
{
    return static_cast<std::size_t>(
        std::count_if(statuses.begin(), statuses.end(), [&](const Status& s) { return s.message == message; }));
}

TEST_F(ServiceLifecycleTest, StartRequiresBothDirectories)
{
    struct Case {
        const char* name;
        std::u16string data;
        std::u16string runtime;
    };
    const std::vector<Case> cases = {
        {"no data directory", u"", u16(runtimeDir)},
        {"no runtime directory", u16(dataDir), u""},
        {"neither", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrinterService service(unreachableDeployment(), sleepyIntervals());
        std::string error;
        EXPECT_FALSE(service.start(c.data, c.runtime, error));
        EXPECT_EQ(error, "The data directory and Mosquitto runtime directory are required.");
        Access access(service);
        EXPECT_FALSE(access.running());
        EXPECT_TRUE(access.stateFilePath().empty());
        EXPECT_FALSE(fs::exists(dataDir));
    }
}

TEST_F(ServiceLifecycleTest, StartCreatesTheDataDirectoryAndASecondStartChangesNothing)
{
    dataDir = root / "several" / "missing" / "levels";
    statePath = dataDir / "printer-service.dat";
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    Access access(service);
    std::string error;
    ASSERT_TRUE(startService(service, error)) << error;
    EXPECT_TRUE(fs::is_directory(dataDir));
    {
        std::lock_guard lock(access.mutex());
        EXPECT_EQ(access.stateFilePath(), u16(dataDir) + u"/printer-service.dat");
        EXPECT_EQ(access.dataDirectory(), u16(dataDir));
        EXPECT_EQ(access.runtimeDirectory(), u16(runtimeDir));
    }
    ASSERT_TRUE(service.configurePrinter(networkPrinter("k|P"), error)) << error;

    // A second start neither reloads the (now unreadable) file nor touches the paths.
    writeBytes(statePath, "garbage");
    EXPECT_TRUE(service.start(u16(root / "elsewhere"), u"", error));
    {
        std::lock_guard lock(access.mutex());
        EXPECT_EQ(access.stateFilePath(), u16(statePath));
        EXPECT_EQ(access.runtimeDirectory(), u16(runtimeDir));
    }
    EXPECT_EQ(service.printerIds(), std::vector<std::string>{"P"});
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
    service.stop();
    EXPECT_FALSE(access.running());
}

TEST_F(ServiceLifecycleTest, StartFailsWhenTheDataDirectoryCannotBeCreated)
{
    writeBytes(root / "plain-file", "x");
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    std::string error;
    EXPECT_FALSE(service.start(u16(root / "plain-file" / "data"), u16(runtimeDir), error));
    EXPECT_EQ(error, "Could not create the printer-service data directory.");
    Access access(service);
    EXPECT_FALSE(access.running());
    EXPECT_TRUE(access.stateFilePath().empty());
}

TEST_F(ServiceLifecycleTest, StateFileThatFailsToLoadLeavesTheServiceUnstarted)
{
    fs::create_directories(dataDir);
    writeBytes(statePath, "not a protected blob");
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    std::string error;
    EXPECT_FALSE(startService(service, error));
    EXPECT_EQ(error, "Printer settings could not be decrypted on this Windows account.");
    Access access(service);
    EXPECT_FALSE(access.running());
    EXPECT_TRUE(access.stateFilePath().empty());
    EXPECT_TRUE(access.dataDirectory().empty());
    EXPECT_TRUE(access.runtimeDirectory().empty());

    error.clear();
    EXPECT_FALSE(service.configurePrinter(networkPrinter("k|P"), error));
    EXPECT_EQ(error, "Start the printer service before configuring printers.");
    EXPECT_EQ(readBytes(statePath), "not a protected blob");
}

TEST_F(ServiceLifecycleTest, StopOnANeverStartedServiceChangesNothing)
{
    Reports reports;
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    reports.install(service);
    Access access(service);
    access.incomingQueue() = {"one", "two"};
    service.stop();
    EXPECT_EQ(access.incomingQueue().size(), 2u);
    EXPECT_TRUE(reports.statusList().empty());
}

TEST_F(ServiceLifecycleTest, StopWhileWaitingReportsStoppedAndEmptiesTheQueue)
{
    Reports reports;
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    Access access(service);
    service.setCallbacks(
        [&](const Status& status) {
            reports.addStatus(status);
            if (status.message == "Printer service stopped") {
                // The worker has left its loop; whatever is still queued now must not survive stop.
                std::lock_guard lock(access.mutex());
                access.incomingQueue().push_back("late one");
                access.incomingQueue().push_back("late two");
            }
        },
        nullptr);
    std::string error;
    ASSERT_TRUE(startService(service, error)) << error;
    ASSERT_TRUE(reports.waitFor(firstTurnDone));

    const auto before = std::chrono::steady_clock::now();
    service.stop();
    // The worker waits on a one-hour tick: only the wake-up can have ended it this soon.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 60s);

    const auto statuses = reports.statusList();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().message, "Printer service stopped");
    EXPECT_FALSE(statuses.back().jobUpdatesConnected);
    EXPECT_EQ(countMessage(statuses, "Printer service stopped"), 1u);
    EXPECT_TRUE(access.incomingQueue().empty());
    EXPECT_FALSE(access.running());
}

TEST_F(ServiceLifecycleTest, ConfigurationChangeWakesTheWorkerAtOnce)
{
    Reports reports;
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    reports.install(service);
    std::string error;
    ASSERT_TRUE(startService(service, error)) << error;
    ASSERT_TRUE(reports.waitFor(firstTurnDone));
    EXPECT_FALSE(reports.statusList().back().printersConfigured);

    // Registration is not due for an hour; only the change can bring the pass forward.
    ASSERT_TRUE(service.configurePrinter(networkPrinter("k|P"), error)) << error;
    EXPECT_TRUE(reports.waitFor([](const Reports::Statuses& s, const Reports::Results&) {
        return std::any_of(s.begin(), s.end(), [](const Status& x) { return x.printersConfigured; });
    }));
    service.stop();
}

TEST_F(ServiceLifecycleTest, RejectedCredentialsWakeTheWorkerAtOnce)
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
        std::lock_guard lock(access.mutex());
        access.credentialsRejected() = true;
    }
    access.wake().notify_one();
    // The rejection is reported, then the device check runs again although it is not due.
    EXPECT_TRUE(reports.waitFor([&](const Reports::Statuses& s, const Reports::Results&) {
        auto at = std::find_if(s.begin(), s.end(), [&](const Status& x) { return x.message == kRejected; });
        return at != s.end() && std::next(at) != s.end();
    }));
    service.stop();
    const auto statuses = reports.statusList();
    EXPECT_EQ(countMessage(statuses, kRejected), 1u);
    EXPECT_FALSE(access.credentialsRejected());
}

TEST_F(ServiceLifecycleTest, FailedStepsAreRetriedOnTheirIntervals)
{
    ServiceIntervals quick = sleepyIntervals();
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
    const std::string deviceError = first[0].message;
    const std::string registrationError = first[2].message;
    ASSERT_FALSE(deviceError.empty());
    ASSERT_FALSE(registrationError.empty());
    ASSERT_NE(deviceError, registrationError);

    EXPECT_TRUE(reports.waitFor([&](const Reports::Statuses& s, const Reports::Results&) {
        return countMessage(s, deviceError) >= 6 && countMessage(s, registrationError) >= 3;
    }));
    service.stop();
}

TEST_F(ServiceLifecycleTest, RegistrationWithoutPrintersAsksForOne)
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
    for (const Status& s : reports.statusList()) {
        EXPECT_FALSE(s.printersConfigured);
        EXPECT_FALSE(s.apiConnected);
    }
}

TEST_F(ServiceLifecycleTest, CallbacksMayCallBackIntoTheService)
{
    fs::create_directories(dataDir);
    writeBytes(statePath, protect("{\"printers\":[{\"id\":\"P\",\"apiKey\":\"k|P\",\"host\":\"h\"}],"
                                  "\"pendingJobs\":[" +
                                  ledgerEntry("j-1", "P", "o", "uncertain", "stuck") + "]}"));
    Reports reports;
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    service.setCallbacks(
        [&](const Status& status) {
            reports.addStatus(status);
            EXPECT_EQ(service.printerIds(), std::vector<std::string>{"P"});
        },
        [&](const JobResult& result) {
            reports.addResult(result);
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

TEST_F(ServiceLifecycleTest, StopFromACallbackOnTheWorkerDoesNotDeadlock)
{
    Reports reports;
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    service.setCallbacks(
        [&](const Status& status) {
            reports.addStatus(status);
            service.stop();  // only asks the worker to leave; it cannot join itself
        },
        nullptr);
    std::string error;
    ASSERT_TRUE(startService(service, error)) << error;
    EXPECT_TRUE(reports.waitFor([](const Reports::Statuses& s, const Reports::Results&) {
        return countMessage(s, "Printer service stopped") == 1;
    }));
    service.stop();
    EXPECT_FALSE(Access(service).running());
}

TEST_F(ServiceLifecycleTest, RecoveryPassBlocksInterruptedDeliveriesAndQueuesTheRest)
{
    fs::create_directories(dataDir);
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
                             if (reports.resultList().empty()) {
                                 std::lock_guard lock(access.mutex());
                                 activeAtFirstReport = access.activeJobs();
                                 fileAtFirstReport = stateJson();
                             }
                             reports.addResult(result);
                         });
    std::string error;
    ASSERT_TRUE(startService(service, error)) << error;
    ASSERT_TRUE(reports.waitFor([](const Reports::Statuses&, const Reports::Results& r) { return r.size() >= 3; }));
    service.stop();

    // Resumable jobs are queued for delivery before anything is reported.
    EXPECT_EQ(activeAtFirstReport, (std::set<std::string>{"j-01", "j-05"}));

    // Interrupted deliveries are saved as uncertain before they are reported.
    EXPECT_NE(fileAtFirstReport.find(ledgerEntry("j-02", "P", "o2", "uncertain", kStoppedAfterDelivery)),
              std::string::npos);
    EXPECT_NE(fileAtFirstReport.find(ledgerEntry("j-03", "P", "o3", "uncertain", kStoppedAfterDelivery)),
              std::string::npos);
    EXPECT_NE(fileAtFirstReport.find(ledgerEntry("j-04", "P", "o4", "uncertain", "stuck")), std::string::npos);

    // Each is reported once, in job-id order, and none is delivered again.
    const auto results = reports.resultList();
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
        EXPECT_EQ(countMessage(reports.statusList(),
                               "Print job " + jobId + " has an uncertain delivery outcome. " + message),
                  1u);
    }
    {
        std::lock_guard lock(access.mutex());
        EXPECT_EQ(access.pendingJobs()["j-03"].stage, JobStage::Uncertain);
        EXPECT_EQ(access.pendingJobs()["j-02"].error, kStoppedAfterDelivery);
    }
}

TEST_F(ServiceLifecycleTest, AStoppedServiceStartsAgainFromItsFile)
{
    fs::create_directories(dataDir);
    writeBytes(statePath, protect("{\"deviceToken\":\"t\",\"printers\":[{\"id\":\"P\",\"apiKey\":\"k|P\","
                                  "\"host\":\"h\"}],\"completedJobs\":[\"done\"],\"pendingJobs\":[" +
                                  ledgerEntry("j", "P", "o", "uncertain", "stuck") + "]}"));
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    Access access(service);
    std::string error;
    ASSERT_TRUE(startService(service, error)) << error;
    service.stop();
    ASSERT_TRUE(startService(service, error)) << error;
    {
        std::lock_guard lock(access.mutex());
        EXPECT_EQ(access.printers().size(), 1u);
        EXPECT_EQ(access.pendingJobs().size(), 1u);
        EXPECT_EQ(access.completedJobOrder(), std::list<std::string>{"done"});
        EXPECT_EQ(access.deviceToken(), "t");
    }
    service.stop();
}

TEST_F(ServiceLifecycleTest, ReportsPublishConsistentSnapshots)
{
    Reports reports;
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    reports.install(service);
    service.reportConnection("up", true);
    service.reportMessage("still up");
    service.reportPrinterState(false, true);
    service.reportPrinterState(true, true);
    service.reportConnection("down", false);
    service.reportMessage("still down");
    service.reportJobResult(JobResult{"j", "P", true, "ok"});

    struct Expected {
        bool connected;
        bool configured;
        bool api;
        const char* message;
    };
    const std::vector<Expected> expected = {
        {true, false, false, "up"},      {true, false, false, "still up"}, {true, false, false, "still up"},
        {true, true, true, "still up"},  {false, true, true, "down"},      {false, true, true, "still down"},
    };
    const auto statuses = reports.statusList();
    ASSERT_EQ(statuses.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(statuses[i].jobUpdatesConnected, expected[i].connected);
        EXPECT_EQ(statuses[i].printersConfigured, expected[i].configured);
        EXPECT_EQ(statuses[i].apiConnected, expected[i].api);
        EXPECT_EQ(statuses[i].message, expected[i].message);
    }
    const auto results = reports.resultList();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].jobId, "j");
    EXPECT_TRUE(results[0].printed);

    // Empty callables are allowed and simply not called.
    service.setCallbacks(nullptr, nullptr);
    service.reportMessage("nobody listens");
    service.reportJobResult(JobResult{});
    EXPECT_EQ(reports.statusList().size(), expected.size());
}

}  // namespace
}  // namespace kestrova::test
