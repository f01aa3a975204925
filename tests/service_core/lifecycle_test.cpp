// The service's lifecycle: start and stop in every state, stopping from a callback, starting
// again after a stop, and the reports it publishes.

#include <algorithm>

#include "service_test_support.h"

namespace kestrova::test {
namespace {

using Access = PrinterServiceTestAccess;
using Status = PrinterService::Status;
using JobResult = PrinterService::JobResult;

// Adds nothing to RunningServiceTest; the tests use its directories and helpers.
class ServiceLifecycleTest : public RunningServiceTest {};

TEST_F(ServiceLifecycleTest, StartRequiresBothDirectories)
{
    struct Case {
        const char* name;
        std::u16string data;
        std::u16string runtime;
    };
    // Each case must be refused with the same message, leaving no paths set and no data directory
    // created.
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
        // Validation comes before any directory creation.
        EXPECT_FALSE(fs::exists(dataDir));
    }
}

TEST_F(ServiceLifecycleTest, StartCreatesTheDataDirectoryAndASecondStartChangesNothing)
{
    // Three missing levels, all of which start must create.
    dataDir = root / "several" / "missing" / "levels";
    statePath = dataDir / "printer-service.dat";
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    Access access(service);
    std::string error;
    ASSERT_TRUE(startService(service, error)) << error;
    EXPECT_TRUE(fs::is_directory(dataDir));
    {
        std::lock_guard lock(access.mutex());
        EXPECT_EQ(access.stateFilePath(), u16(statePath));
        EXPECT_EQ(access.dataDirectory(), u16(dataDir));
        EXPECT_EQ(access.runtimeDirectory(), u16(runtimeDir));
    }
    // The key "k|P" gives a printer with id P, as checked after the second start.
    ASSERT_TRUE(service.configurePrinter(networkPrinter("k|P"), error)) << error;

    // A second start neither reloads the (now unreadable) file nor touches the paths.
    writeBytes(statePath, "garbage");
    // An empty runtime directory would fail a first start, so getting true here shows that a
    // started service returns before any validation.
    EXPECT_TRUE(service.start(u16(root / "elsewhere"), u"", error));
    {
        std::lock_guard lock(access.mutex());
        EXPECT_EQ(access.stateFilePath(), u16(statePath));
        EXPECT_EQ(access.runtimeDirectory(), u16(runtimeDir));
    }
    EXPECT_EQ(service.printerIds(), std::vector<std::string>{"P"});
    // The other data directory is not even created.
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
    service.stop();
    EXPECT_FALSE(access.running());
}

TEST_F(ServiceLifecycleTest, StartFailsWhenTheDataDirectoryCannotBeCreated)
{
    // A directory inside a plain file cannot be created.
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
    // Unprotected bytes make loading fail with the decrypt error, and all three paths stay empty.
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
    // Configuring is refused while unstarted, and the file is left untouched.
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
    // A never-started stop leaves the queue as it was and publishes no status.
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
    // Waits for the first turn so the worker is sitting in its wait when stop comes.
    ASSERT_TRUE(reports.waitFor(firstTurnDone));

    const auto before = std::chrono::steady_clock::now();
    service.stop();
    // The worker waits on a one-hour tick: only the wake-up can have ended it this soon.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 60s);

    const auto statuses = reports.statusList();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().message, "Printer service stopped");
    // The stopped status reports job updates as disconnected, and it is published only once.
    EXPECT_FALSE(statuses.back().jobUpdatesConnected);
    EXPECT_EQ(countMessage(statuses, "Printer service stopped"), 1u);
    EXPECT_TRUE(access.incomingQueue().empty());
    EXPECT_FALSE(access.running());
}

TEST_F(ServiceLifecycleTest, StopFromACallbackOnTheWorkerDoesNotDeadlock)
{
    Reports reports;
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    service.setCallbacks(
        [&](const Status& status) {
            reports.addStatus(status);
            // Every status calls stop here, yet only one "Printer service stopped" may appear; the
            // test's own stop afterwards joins the worker.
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

TEST_F(ServiceLifecycleTest, AStoppedServiceStartsAgainFromItsFile)
{
    fs::create_directories(dataDir);
    // One printer, one completed job and one pending entry. After a stop and a second start, each
    // count is still one, so the second start does not add to what the first loaded.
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
    // Each report publishes a full snapshot: reportConnection sets connected and message,
    // reportMessage only the message. reportPrinterState(false, true) leaves api false, as the
    // third row shows, and (true, true) sets both.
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
