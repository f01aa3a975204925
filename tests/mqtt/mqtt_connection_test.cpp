// The MQTT connection against the real Mosquitto broker with our delivery plugin: the whole
// road of a print job from a broker publish to the printer, credential rejection, and
// recovery after the broker stops, is killed, or is not there at all. Both editions run it:
// the Windows edition under Wine, with the broker and the other peers in the native peer host
// and the real MQTT runtime loaded from a copy of the build's print-runtime.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer_files.h"
#include "platform/atomic_file.h"
#include "platform/protected_storage.h"
#include "platform_api_stand_in.h"
#include "process_cpu_time.h"
#include "push_api_stand_in.h"
#include "push_broker.h"
#include "service/broker_host.h"
#include "service/json.h"
#include "service/mqtt_runtime.h"
#include "service/printer_service.h"
#include "spooled_printer.h"
#include "test_ca.h"
#include "virtual_printer.h"

namespace kestrova {

// Reaches the service's private steps where a test drives one directly.
class PrinterServiceTestAccess {
public:
    static bool connectMqtt(PrinterService& s, std::string& error) { return s.connectMqtt(error); }
    static void setCredentials(PrinterService& s, const std::string& token, const std::string& auth)
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.deviceToken = token;
        s.deviceAuth = auth;
    }
    static void setRuntimeDirectory(PrinterService& s, const std::u16string& dir)
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.runtimeDirectory = dir;
    }
    static bool runtimeLoaded(PrinterService& s) { return s.mqttRuntime != nullptr; }
    static bool hasClient(PrinterService& s) { return s.mqttClient != nullptr; }
    static bool markedDisconnected(PrinterService& s)
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.mqttDisconnectedSince.has_value();
    }

    // The recovery timers of a lost connection, driven directly with chosen times.
    using Recovery = PrinterService::MqttRecovery;
    static Recovery freshRecovery(PrinterService& s) { return Recovery(s.intervals.mqttProbeFirst); }
    static bool needsReplacing(PrinterService& s, std::chrono::steady_clock::time_point now, Recovery& r)
    {
        return s.mqttClientNeedsReplacing(now, r);
    }
    static void markLost(PrinterService& s, std::chrono::steady_clock::time_point at)
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.mqttDisconnectedSince = at;
    }
    static void markConnected(PrinterService& s)
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.mqttDisconnectedSince.reset();
        ++s.mqttConnections;
    }
    static std::string deviceToken(PrinterService& s)
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.deviceToken;
    }
};

namespace {

using namespace std::chrono_literals;
using test::PlatformApiStandIn;
using test::PushApiStandIn;
using test::PushBroker;
using test::SpooledPrinter;
using test::VirtualPrinter;
using Seconds = std::chrono::duration<double>;

// Every status and job result the service published, with waits on them.
class Reports {
public:
    void status(const PrinterService::Status& s)
    {
        std::lock_guard<std::mutex> lock(m);
        statuses.push_back(s);
        changed.notify_all();
    }
    void job(const PrinterService::JobResult& r)
    {
        std::lock_guard<std::mutex> lock(m);
        jobs.push_back(r);
        changed.notify_all();
    }
    bool waitForMessage(const std::string& message, std::chrono::milliseconds timeout, std::size_t from = 0)
    {
        std::unique_lock<std::mutex> lock(m);
        return changed.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < statuses.size(); ++i) {
                if (statuses[i].message == message) return true;
            }
            return false;
        });
    }
    template <typename Predicate>
    bool waitForStatus(Predicate matches, std::chrono::milliseconds timeout, std::size_t from = 0)
    {
        std::unique_lock<std::mutex> lock(m);
        return changed.wait_for(lock, timeout, [&] {
            return std::any_of(statuses.begin() + static_cast<std::ptrdiff_t>(std::min(from, statuses.size())),
                               statuses.end(), matches);
        });
    }
    bool waitForMessagePrefix(const std::string& prefix, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m);
        return changed.wait_for(lock, timeout, [&] {
            for (const auto& s : statuses) {
                if (s.message.rfind(prefix, 0) == 0) return true;
            }
            return false;
        });
    }
    bool waitForJob(const std::string& jobId, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m);
        return changed.wait_for(lock, timeout, [&] {
            for (const auto& j : jobs) {
                if (j.jobId == jobId) return true;
            }
            return false;
        });
    }
    std::size_t statusCount()
    {
        std::lock_guard<std::mutex> lock(m);
        return statuses.size();
    }
    std::vector<PrinterService::Status> statusesFrom(std::size_t from)
    {
        std::lock_guard<std::mutex> lock(m);
        return {statuses.begin() + static_cast<std::ptrdiff_t>(std::min(from, statuses.size())), statuses.end()};
    }
    std::vector<PrinterService::JobResult> jobResults()
    {
        std::lock_guard<std::mutex> lock(m);
        return jobs;
    }

private:
    std::mutex m;
    std::condition_variable changed;
    std::vector<PrinterService::Status> statuses;
    std::vector<PrinterService::JobResult> jobs;
};

// CPU share of the process over a window of wall time; a spinning thread makes it near 1.
double cpuShareOver(std::chrono::milliseconds window)
{
    auto cpuBefore = test::processCpuTime();
    auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wallBefore);
    const double share = double((test::processCpuTime() - cpuBefore).count()) / double(wall.count());
    std::printf("CPU while the broker is away: %.1f %% of one core over %.1f s\n", share * 100.0,
                Seconds(wall).count());
    ::testing::Test::RecordProperty("cpu_share_away_percent", static_cast<int>(share * 100.0 + 0.5));
    return share;
}

int milliseconds(std::chrono::steady_clock::duration d)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

const char* const kApiKey = "tenant|P1|secret";
const char* const kSharedKey = "tenant|P2|secret";
const char* const kConnected = "Connected to print job service";

std::string notification(const std::string& jobId, const std::string& orderId, const std::string& printerId)
{
    return "{\"job_id\":\"" + jobId + "\",\"order_id\":\"" + orderId + "\",\"printer_id\":\"" + printerId +
           "\",\"printer_type\":\"escpos\"}";
}

class MqttConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        work = test::makeTemporaryDirectory("kestrova-mqtt-");
        setProtectionKeyFile(work + "/protection.key");
        runtimeDir = work + "/print-runtime";
        dataDir = work + "/data";
        // The build's runtime directory (the Windows edition's MQTT libraries; nothing but the
        // CA bundle in the Linux edition), with the test CA as its bundle.
        namespace fs = std::filesystem;
        ASSERT_TRUE(fs::create_directory(runtimeDir));
        for (const auto& entry : fs::directory_iterator(KESTROVA_PRINT_RUNTIME_DIR)) {
            if (entry.is_regular_file() && entry.path().filename() != "ca-certificates.crt") {
                fs::copy_file(entry.path(), fs::path(runtimeDir) / entry.path().filename());
            }
        }
        {
            std::ifstream in(test::peerFile(test::sharedTestCertificates().caPem), std::ios::binary);
            std::ofstream out(runtimeDir + "/ca-certificates.crt", std::ios::binary);
            out << in.rdbuf();
            ASSERT_TRUE(in && out) << "the test CA was not copied into the runtime directory";
        }
        credentialsFile = work + "/devices.txt";
        std::ofstream(credentialsFile).flush();
        ASSERT_TRUE(push.ok()) << push.error();
        ASSERT_TRUE(platform.ok()) << platform.error();
        ASSERT_TRUE(printer.ok()) << printer.error();
        push.setCredentialsFile(credentialsFile);
        const auto& certs = test::sharedTestCertificates();
        broker = std::make_unique<PushBroker>(certs.serverPem, certs.serverKey, credentialsFile, work);
        broker->setTlsPort(test::freeLoopbackPort());
    }

    void TearDown() override
    {
        if (service) service->stop();
        service.reset();
        broker.reset();
        setProtectionKeyFile("");
        setMqttRuntimeFillHook(nullptr);
        test::removeDirectoryTree(work);
    }

    Deployment deployment() const
    {
        Deployment d;
        d.platformApiBase = platform.baseUrl();
        d.pushApiBase = push.baseUrl();
        d.pushAppId = "kestrova-test";
        d.adminStartUrl = "https://127.0.0.1:1/";
        d.brokerDomainSuffix = ".kestrova.invalid";
        d.brokerHost = "127.0.0.1";
        d.brokerPort = broker->tlsPort();
        d.httpsUseRuntimeCa = true;
        return d;
    }

    static ServiceIntervals shortIntervals()
    {
        ServiceIntervals i;
        i.deviceCheckRetry = 500ms;
        i.registrationRetry = 500ms;
        i.mqttRetry = 500ms;
        i.mqttProbeFirst = 200ms;
        i.mqttProbeLongest = 1s;
        i.mqttSelfReconnectGrace = 500ms;
        return i;
    }

    void startService(ServiceIntervals intervals = shortIntervals())
    {
        service = std::make_unique<PrinterService>(deployment(), intervals);
        service->setCallbacks([this](const PrinterService::Status& s) { reports.status(s); },
                              [this](const PrinterService::JobResult& r) { reports.job(r); });
        std::string error;
        ASSERT_TRUE(service->start(utf8ToUtf16(dataDir), utf8ToUtf16(runtimeDir), error)) << error;
    }

    void configureNetworkPrinter()
    {
        PrinterConfig config;
        config.name = "Kitchen";
        config.apiKey = kApiKey;
        config.host = "127.0.0.1";
        config.port = printer.port();
        std::string error;
        ASSERT_TRUE(service->configurePrinter(config, error)) << error;
    }

    // Publishes a job for the device and waits until its receipt is on the printer.
    void expectJobPrinted(const std::string& jobId, std::chrono::milliseconds timeout)
    {
        const std::string receipt = "\x1b@Order " + jobId + "\n\n\x1dV\x01";
        const std::string orderId = "order-" + jobId;
        platform.putReceipt(orderId, receipt);
        const std::size_t before = printer.totalBytes();
        std::string token = PrinterServiceTestAccess::deviceToken(*service);
        ASSERT_FALSE(token.empty());
        // The broker drops a publish for a device that is not connected: repeat until the
        // job arrives (intake ignores the duplicates of a printed job).
        auto deadline = std::chrono::steady_clock::now() + timeout;
        bool printed = false;
        while (!printed && std::chrono::steady_clock::now() < deadline) {
            std::string error;
            broker->publishToDevice(PrinterServiceTestAccess::deviceToken(*service), notification(jobId, orderId, "P1"),
                                    error);
            printed = platform.waitForStatus(jobId, "printed", 1s);
        }
        ASSERT_TRUE(printed) << "job " << jobId << " was not printed";
        ASSERT_TRUE(printer.waitForBytes(before + receipt.size(), 5s));
        EXPECT_EQ(receipt, printer.allBytes().substr(before, receipt.size()));
        EXPECT_EQ((std::vector<std::string>{"received", "data_fetched", "printed"}), platform.statusesFor(jobId));
    }

    // The steps of JobsTravelFromBrokerToBothKindsOfPrinter, in whichever process prints
    // through the spooler's queue.
    void takeStepsToBothKindsOfPrinter(const std::string& queue, const std::string& receipt);

    std::string work;
    std::string runtimeDir;
    std::string dataDir;
    std::string credentialsFile;
    PushApiStandIn push;
    PlatformApiStandIn platform;
    VirtualPrinter printer;
    std::unique_ptr<PushBroker> broker;
    Reports reports;
    std::unique_ptr<PrinterService> service;
};

TEST_F(MqttConnectionTest, JobsTravelFromBrokerToBothKindsOfPrinter)
{
    const std::string spooledReceipt = std::string("\x1b@Counter\0copy\n", 15);
    // The spooler suites under Wine name their queue "receipts" too: whichever process fixes
    // Wine's printer list, the queue is on it.
    SpooledPrinter spooled("receipts");
    std::string error;
    ASSERT_TRUE(spooled.start(error)) << error;
    if (spooled.stepsRunHere()) {
        takeStepsToBothKindsOfPrinter(spooled.queue(), spooledReceipt);
        if (HasFatalFailure()) return;
    } else {
        std::string report;
        EXPECT_TRUE(spooled.runStepsElsewhere(report)) << report;
    }
    if (VirtualPrinter* printer = spooled.printer()) {
        ASSERT_TRUE(printer->waitForBytes(spooledReceipt.size(), 20s));
        EXPECT_EQ(spooledReceipt, printer->allBytes());
    }
}

void MqttConnectionTest::takeStepsToBothKindsOfPrinter(const std::string& queue, const std::string& receipt)
{
    std::string error;
    ASSERT_TRUE(broker->start(error)) << error;

    startService();
    configureNetworkPrinter();
    PrinterConfig shared;
    shared.name = "Counter";
    shared.apiKey = kSharedKey;
    shared.transport = PrinterTransport::Shared;
    shared.sharedName = utf8ToUtf16(queue);
    ASSERT_TRUE(service->configurePrinter(shared, error)) << error;
    ASSERT_TRUE(reports.waitForMessage(kConnected, 20s));
    EXPECT_EQ(1u, push.registrationCount());

    expectJobPrinted("J1", 20s);

    platform.putReceipt("order-J2", receipt);
    ASSERT_TRUE(broker->publishToDevice(PrinterServiceTestAccess::deviceToken(*service),
                                        notification("J2", "order-J2", "P2"), error))
        << error;
    ASSERT_TRUE(platform.waitForStatus("J2", "printed", 30s));
    EXPECT_EQ((std::vector<std::string>{"received", "data_fetched", "printed"}), platform.statusesFor("J2"));
}

TEST_F(MqttConnectionTest, RejectedCredentialsForceANewDeviceBeforeTheNextConnect)
{
    // The service holds a device that the push API still validates but the broker no longer
    // lets in: the broker answers "not authorised".
    push.server().setResponse("POST", "/devices/auth", test::respond(200, "{\"success\":true}"));
    std::string error;
    ASSERT_TRUE(broker->start(error)) << error;
    {
        std::filesystem::create_directory(dataDir);
        std::string blob;
        int code = 0;
        const std::string state =
            "{\"deviceToken\":\"stale-token\",\"deviceAuth\":\"stale-auth\",\"printers\":[],\"completedJobs\":[],"
            "\"pendingJobs\":[]}";
        ASSERT_TRUE(protectData(state, u"Kestrova printer configuration", blob, code));
        ASSERT_TRUE(replaceFileAtomically(dataDir + "/printer-service.dat", blob, code));
    }

    startService();
    configureNetworkPrinter();
    ASSERT_TRUE(
        reports.waitForMessage("Print job service rejected MQTT authentication; refreshing device credentials.", 20s));
    // A new device is registered, and only then does the service connect again, with it.
    ASSERT_TRUE(push.waitForRegistrations(1, 20s));
    ASSERT_TRUE(reports.waitForMessage(kConnected, 20s));
    EXPECT_NE("stale-token", PrinterServiceTestAccess::deviceToken(*service));
    EXPECT_EQ(1u, push.registrationCount());
    expectJobPrinted("J-after-rejection", 20s);
}

enum class BrokerLoss { Stopped, Killed, AbsentAtStart };

class BrokerLossTest : public MqttConnectionTest, public ::testing::WithParamInterface<BrokerLoss> {};

TEST_P(BrokerLossTest, JobsArriveAgainSoonAfterTheBrokerReturnsAndNothingSpinsMeanwhile)
{
    std::string error;
    if (GetParam() != BrokerLoss::AbsentAtStart) {
        ASSERT_TRUE(broker->start(error)) << error;
    }
    startService();
    configureNetworkPrinter();

    if (GetParam() == BrokerLoss::AbsentAtStart) {
        ASSERT_TRUE(reports.waitForMessage("Print job service TCP/443 failed (WSA 10061).", 20s));
    } else {
        ASSERT_TRUE(reports.waitForMessage(kConnected, 20s));
        expectJobPrinted("J-before", 20s);
        if (GetParam() == BrokerLoss::Stopped) {
            broker->stop();
        } else {
            broker->kill();
        }
        ASSERT_TRUE(reports.waitForMessagePrefix("Disconnected from print job service (code ", 20s));
    }

    // Away for longer than the service waits before it replaces its client.
    EXPECT_LT(cpuShareOver(3s), 0.5) << "a thread busy-loops while the broker is away";

    const std::size_t mark = reports.statusCount();
    ASSERT_TRUE(broker->start(error)) << error;
    const auto returned = std::chrono::steady_clock::now();
    ASSERT_TRUE(reports.waitForMessage(kConnected, 35s, mark));
    const auto connectedAfter = std::chrono::steady_clock::now() - returned;
    expectJobPrinted("J-after", 35s);
    const auto printedAfter = std::chrono::steady_clock::now() - returned;
    std::printf("broker back: connected %.2f s, next job printed %.2f s after the broker answered\n",
                Seconds(connectedAfter).count(), Seconds(printedAfter).count());
    RecordProperty("reconnected_ms", milliseconds(connectedAfter));
    RecordProperty("printed_ms", milliseconds(printedAfter));
    EXPECT_LT(printedAfter, 35s);
}

INSTANTIATE_TEST_SUITE_P(Losses, BrokerLossTest,
                         ::testing::Values(BrokerLoss::Stopped, BrokerLoss::Killed, BrokerLoss::AbsentAtStart),
                         [](const auto& info) {
                             switch (info.param) {
                             case BrokerLoss::Stopped:
                                 return std::string("Stopped");
                             case BrokerLoss::Killed:
                                 return std::string("Killed");
                             default:
                                 return std::string("AbsentAtStart");
                             }
                         });

// The situation staff meet most: the broker (or the network in between) drops abruptly and
// is back about a second later. Under TLS the library never reconnects by itself after such
// a loss, so this measures the service's own recovery, with the program's intervals.
TEST_F(MqttConnectionTest, PrintingResumesSoonAfterAnAbruptBrokerLoss)
{
    std::string error;
    ASSERT_TRUE(broker->start(error)) << error;
    startService(ServiceIntervals{});
    configureNetworkPrinter();
    ASSERT_TRUE(reports.waitForMessage(kConnected, 20s));
    expectJobPrinted("J-before", 20s);

    broker->kill();
    ASSERT_TRUE(reports.waitForMessagePrefix("Disconnected from print job service (code ", 20s));
    EXPECT_LT(cpuShareOver(1s), 0.5) << "a thread busy-loops while the broker is away";

    const std::size_t mark = reports.statusCount();
    ASSERT_TRUE(broker->start(error)) << error;
    const auto answered = std::chrono::steady_clock::now();
    const bool reconnected = reports.waitForMessage(kConnected, 40s, mark);
    const auto connectedAfter = std::chrono::steady_clock::now() - answered;
    ASSERT_TRUE(reconnected) << "no connection within 40 s of the broker's return";

    // Connected again, so the first publish reaches the device.
    platform.putReceipt("order-J-after", "\x1b@Order J-after\n");
    ASSERT_TRUE(broker->publishToDevice(PrinterServiceTestAccess::deviceToken(*service),
                                        notification("J-after", "order-J-after", "P1"), error))
        << error;
    ASSERT_TRUE(platform.waitForStatus("J-after", "printed", 20s));
    const auto printedAfter = std::chrono::steady_clock::now() - answered;

    std::printf("broker recovery after SIGKILL: connected %.2f s, next job printed %.2f s after the broker answered\n",
                Seconds(connectedAfter).count(), Seconds(printedAfter).count());
    RecordProperty("reconnected_ms", milliseconds(connectedAfter));
    RecordProperty("printed_ms", milliseconds(printedAfter));
    // The aim is about 5 s; the bound leaves room for a loaded machine, not for a 30 s wait.
    EXPECT_LT(printedAfter, 15s) << "printing should resume within about 5 s of the broker answering again";
}

namespace {
// The library may handle the broker's acknowledgement on its network thread before
// loop_start has returned to the connect step; this seam makes that happen every time.
Reports* acknowledgementReports = nullptr;
int (*realLoopStart)(struct mosquitto*) = nullptr;
int loopStartThenAwaitAcknowledgement(struct mosquitto* client)
{
    int rc = realLoopStart(client);
    if (rc == 0) acknowledgementReports->waitForMessage(kConnected, 10s);
    return rc;
}
}  // namespace

TEST_F(MqttConnectionTest, AnAcknowledgementBeforeTheConnectStepReturnsIsKept)
{
    acknowledgementReports = &reports;
    setMqttRuntimeFillHook([](MqttRuntime& rt) {
        realLoopStart = rt.loop_start;
        rt.loop_start = &loopStartThenAwaitAcknowledgement;
    });
    std::string error;
    ASSERT_TRUE(broker->start(error)) << error;
    startService();
    ASSERT_TRUE(reports.waitForMessage(kConnected, 20s));
    const auto before = reports.statusesFrom(0);
    const std::size_t connectedAt = static_cast<std::size_t>(
        std::find_if(before.begin(), before.end(), [](const auto& x) { return x.message == kConnected; }) -
        before.begin());

    // A printer change makes the worker register in a later turn; its report shows the
    // connection state the connect turn left behind.
    configureNetworkPrinter();
    ASSERT_TRUE(reports.waitForStatus([](const auto& x) { return x.apiConnected; }, 20s, connectedAt))
        << "the printer was not registered";
    for (const auto& x : reports.statusesFrom(connectedAt)) {
        EXPECT_TRUE(x.jobUpdatesConnected) << x.message;
        EXPECT_NE("Connecting to print job service", x.message);
    }
    // The healthy client is not counted as disconnected, so nothing will replace it.
    EXPECT_FALSE(PrinterServiceTestAccess::markedDisconnected(*service));
    expectJobPrinted("J-kept", 20s);
}

// The recovery timers on their own, driven with chosen times against a loopback port where
// nothing listens and against one that answers (the virtual printer's).
TEST_F(MqttConnectionTest, LossRecoveryProbesWithAGrowingPauseAndReplacesOnlyAfterTheGrace)
{
    ServiceIntervals intervals;  // the program's: 1 s doubling to 30 s, grace 2 s
    const auto t0 = std::chrono::steady_clock::now();
    auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
    struct Step {
        int atMs;
        bool replace;
        int pauseMs;    // the pause after this look
        bool answered;  // the port has answered since the loss
    };
    struct Case {
        const char* name;
        bool portAnswers;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"nothing listens: the pause doubles up to 30 s",
         false,
         {{999, false, 1000, false},
          {1000, false, 2000, false},
          {2999, false, 2000, false},
          {3000, false, 4000, false},
          {7000, false, 8000, false},
          {15000, false, 16000, false},
          {31000, false, 30000, false},
          {60999, false, 30000, false},
          {61000, false, 30000, false}}},
        {"the port answers: the library gets 2 s, then the client is replaced",
         true,
         {{999, false, 1000, false},
          {1000, false, 1000, true},
          {2999, false, 1000, true},
          {3000, true, 2000, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Deployment d = deployment();
        d.brokerPort = c.portAnswers ? printer.port() : test::freeLoopbackPort();
        PrinterService s(d, intervals);
        auto recovery = PrinterServiceTestAccess::freshRecovery(s);
        PrinterServiceTestAccess::markLost(s, t0);
        for (const auto& step : c.steps) {
            SCOPED_TRACE("at " + std::to_string(step.atMs) + " ms");
            EXPECT_EQ(step.replace, PrinterServiceTestAccess::needsReplacing(s, at(step.atMs), recovery));
            EXPECT_EQ(std::chrono::milliseconds(step.pauseMs), recovery.pause);
            EXPECT_EQ(step.answered, recovery.answeredAt.has_value());
        }
    }

    // A replacement client that is not accepted either waits the longer pause; a connection
    // in between brings the next loss back to the first pause; while connected nothing is asked.
    Deployment d = deployment();
    d.brokerPort = printer.port();
    PrinterService s(d, intervals);
    auto recovery = PrinterServiceTestAccess::freshRecovery(s);
    PrinterServiceTestAccess::markLost(s, t0);
    EXPECT_FALSE(PrinterServiceTestAccess::needsReplacing(s, at(1000), recovery));
    EXPECT_TRUE(PrinterServiceTestAccess::needsReplacing(s, at(3000), recovery));
    PrinterServiceTestAccess::markLost(s, at(3000));  // the new client's connect step
    EXPECT_FALSE(PrinterServiceTestAccess::needsReplacing(s, at(4000), recovery));
    EXPECT_FALSE(recovery.answeredAt.has_value()) << "asked before the longer pause";
    EXPECT_FALSE(PrinterServiceTestAccess::needsReplacing(s, at(5000), recovery));
    EXPECT_TRUE(recovery.answeredAt.has_value());

    PrinterServiceTestAccess::markConnected(s);
    EXPECT_FALSE(PrinterServiceTestAccess::needsReplacing(s, at(9000), recovery));
    EXPECT_EQ(intervals.mqttProbeFirst, recovery.pause);
    EXPECT_FALSE(recovery.answeredAt.has_value());
    EXPECT_FALSE(PrinterServiceTestAccess::needsReplacing(s, at(100000), recovery));
    PrinterServiceTestAccess::markLost(s, at(100000));
    EXPECT_FALSE(PrinterServiceTestAccess::needsReplacing(s, at(100999), recovery));
    EXPECT_FALSE(recovery.answeredAt.has_value());
    EXPECT_FALSE(PrinterServiceTestAccess::needsReplacing(s, at(101000), recovery));
    EXPECT_TRUE(recovery.answeredAt.has_value());
}

TEST_F(MqttConnectionTest, StoppingWhileConnectedEndsWithTheStoppedLineOnly)
{
    std::string error;
    ASSERT_TRUE(broker->start(error)) << error;
    startService();
    configureNetworkPrinter();
    ASSERT_TRUE(reports.waitForMessage(kConnected, 20s));
    const std::size_t mark = reports.statusCount();
    service->stop();
    auto after = reports.statusesFrom(mark);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ("Printer service stopped", after.back().message);
    EXPECT_FALSE(after.back().jobUpdatesConnected);
    for (const auto& s : after) EXPECT_EQ(std::string::npos, s.message.find("Disconnected")) << s.message;
}

// The no-spin checks read the edition's process clock (GetProcessTimes under Wine): a clock
// that stood still would pass them whatever the service does.
TEST(ProcessCpuTime, GrowsWhileAThreadSpins)
{
    const auto before = test::processCpuTime();
    const auto until = std::chrono::steady_clock::now() + 300ms;
    volatile unsigned long spins = 0;
    while (std::chrono::steady_clock::now() < until) spins = spins + 1;
    EXPECT_GE(test::processCpuTime() - before, 50ms);
}

TEST(BrokerHostName, IsFormedFromTheTimeOfEachConnectUnlessFixed)
{
    Deployment d;
    d.brokerDomainSuffix = ".push.example";
    EXPECT_EQ("mqtt-1765540800.push.example", brokerHostName(d, 1765540800));
    EXPECT_NE(brokerHostName(d, 1765540800), brokerHostName(d, 1765540801));
    d.brokerHost = "localhost";
    EXPECT_EQ("localhost", brokerHostName(d, 1765540800));
}

// The connect step's own refusals, before any client exists.
TEST_F(MqttConnectionTest, ConnectStepRefusals)
{
    struct Case {
        const char* name;
        std::function<void(MqttRuntime&)> fill;
        std::string token, auth, runtime;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no runtime directory", nullptr, "t", "a", "", "The Mosquitto runtime directory is not configured."},
        {"incomplete library", [](MqttRuntime& rt) { rt.connect_async = nullptr; }, "t", "a", runtimeDir,
         "The Mosquitto runtime is missing mosquitto_connect_async."},
        {"empty auth", nullptr, "t", "", runtimeDir, "Print job service device credentials are unavailable."},
        {"empty token", nullptr, "", "a", runtimeDir, "Print job service device credentials are unavailable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setMqttRuntimeFillHook(c.fill);
        PrinterService s(deployment(), shortIntervals());
        PrinterServiceTestAccess::setRuntimeDirectory(s, utf8ToUtf16(c.runtime));
        PrinterServiceTestAccess::setCredentials(s, c.token, c.auth);
        std::string error;
        EXPECT_FALSE(PrinterServiceTestAccess::connectMqtt(s, error));
        EXPECT_EQ(c.expected, error);
        EXPECT_FALSE(PrinterServiceTestAccess::hasClient(s));
        if (c.fill) {
            EXPECT_FALSE(PrinterServiceTestAccess::runtimeLoaded(s));
        }
    }
}

}  // namespace
}  // namespace kestrova
