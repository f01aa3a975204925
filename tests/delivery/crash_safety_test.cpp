// The ledger's promise when the service is killed outright (SIGKILL on Linux, TerminateProcess
// on Windows). The service runs in a child process against the platform stand-in and a virtual
// printer; the child is killed at a chosen or random point of a job's road, once it has told
// that it is there, restarted on the same data directory, and sent the same notification again.
// Every time:
//   - bytes reach the printer only after the delivery intent is on disk;
//   - a job whose bytes may have reached the printer is never sent again automatically;
//   - no accepted job disappears: it ends completed, or Uncertain with its message, reported.
// KESTROVA_CRASH_RUN repeats a run; KESTROVA_CRASH_ROUNDS changes the number of rounds.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "black_hole.h"
#include "child_process.h"
#include "delivery_harness.h"
#include "delivery_messages.h"
#include "platform/protected_storage.h"
#include "test_ca.h"
#include "wine.h"

namespace kestrova::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a connection left open by the Wine server must stay silent before its bytes count
// as final (see drainAfterKill).
constexpr milliseconds kQuiet{500};

enum class KillPoint {
    BeforeFetchRecord,      // inside the save of the Fetch record, before it replaces the file
    AfterFetchRecord,       // inside the save of Ready
    AfterReady,             // inside the save of the delivery intent
    BeforeFirstByte,        // intent on disk, connection to the printer not yet made
    MidJob,                 // part of a multi-copy job has reached the printer
    AfterLastByte,          // every byte sent, inside the save of the completion
    AfterCompletionRecord,  // completion on disk, "printed" status not yet answered
    RandomMoment,
};

const char* nameOf(KillPoint point)
{
    switch (point) {
    case KillPoint::BeforeFetchRecord: return "before the Fetch record";
    case KillPoint::AfterFetchRecord: return "after the Fetch record";
    case KillPoint::AfterReady: return "after Ready";
    case KillPoint::BeforeFirstByte: return "after the delivery intent, before the first byte";
    case KillPoint::MidJob: return "in the middle of a multi-copy job";
    case KillPoint::AfterLastByte: return "after the last byte, before the completion record";
    case KillPoint::AfterCompletionRecord: return "after the completion record";
    case KillPoint::RandomMoment: return "at a random moment";
    }
    return "?";
}

// The stage the disk must show after a kill at this point ("" when any stage is possible).
std::string expectedDiskStage(KillPoint point)
{
    switch (point) {
    case KillPoint::BeforeFetchRecord: return "absent";
    case KillPoint::AfterFetchRecord: return "fetch";
    case KillPoint::AfterReady: return "ready";
    case KillPoint::BeforeFirstByte:
    case KillPoint::MidJob:
    case KillPoint::AfterLastByte: return "delivery_started";
    case KillPoint::AfterCompletionRecord: return "completed";
    case KillPoint::RandomMoment: return "";
    }
    return "";
}

class CrashSafetyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        workDirectory = makeTemporaryDirectory("kestrova-crash-");
        dataDirectory = workDirectory + "/data";
        runtimeDirectory = workDirectory + "/runtime";
        keyFile = workDirectory + "/protection.key";
        std::filesystem::create_directories(dataDirectory);
        std::filesystem::create_directories(runtimeDirectory);
        setProtectionKeyFile(keyFile);
        platform = std::make_unique<PlatformApiStandIn>();
        ASSERT_TRUE(platform->ok()) << platform->error();
        VirtualPrinter::Options options;
        options.slowChunk = 64 * 1024;
        options.slowInterval = milliseconds(2);
        printer = std::make_unique<VirtualPrinter>(options);
        ASSERT_TRUE(printer->ok()) << printer->error();
        ASSERT_NE(blackHole.port(), 0);
    }

    void TearDown() override
    {
        platform.reset();
        printer.reset();
        setProtectionKeyFile(std::string());
        removeDirectoryTree(workDirectory);
    }

    std::unique_ptr<ChildProcess> startService(std::uint16_t printerPort, int copies)
    {
        auto child = std::make_unique<ChildProcess>(std::vector<std::string>{
            KESTROVA_CRASH_CHILD, dataDirectory, runtimeDirectory, platform->baseUrl(),
            sharedTestCertificates().caPem, keyFile});
        EXPECT_TRUE(child->running());
        std::string line;
        EXPECT_TRUE(child->waitForLine([](const std::string& l) { return l == "started" || l.rfind("failed", 0) == 0; },
                                       kWait, &line));
        EXPECT_EQ(line, "started");
        child->send("printer 127.0.0.1 " + std::to_string(printerPort) + " " + std::to_string(copies));
        EXPECT_TRUE(child->waitForLine([](const std::string& l) { return l == "printer"; }, kWait));
        return child;
    }

    // The bytes of the connections from index `first` on (one round's job has them all).
    std::vector<std::string> connectionsFrom(std::size_t first) const
    {
        std::vector<std::string> bytes;
        const auto all = printer->connections();
        for (std::size_t i = first; i < all.size(); ++i) bytes.push_back(all[i].bytes);
        return bytes;
    }

    // Every connection has ended, but those a killed sender left open under Wine.
    void drainPrinter() const
    {
        EXPECT_TRUE(printer->waitForEnded(printer->connectionCount() - leftOpenByWine, kWait));
    }

    // After a kill. When a process is killed, the system closes its sockets and the printer
    // reads what was on its way, then sees the end. Under Wine the socket of a send that was
    // still in progress stays open in the Wine server after its process is gone, with nothing
    // more to send (Windows closes it with the process): that connection never ends. Its
    // bytes are final once none has arrived for kQuiet; it is then counted as left open, and
    // the restart's checks still show that no byte was added to it.
    void drainAfterKill()
    {
        const std::size_t count = printer->connectionCount();
        if (!underWine() || count == leftOpenByWine) {
            drainPrinter();
            return;
        }
        // At most the last connection, the one being written to, may stay open.
        EXPECT_TRUE(printer->waitForEnded(count - leftOpenByWine - 1, kWait));
        if (printer->waitForEnded(count - leftOpenByWine, kQuiet)) return;
        std::size_t seen = printer->totalBytes();
        while (printer->waitForBytes(seen + 1, kQuiet)) seen = printer->totalBytes();
        if (!printer->waitForEnded(count - leftOpenByWine, kQuiet)) ++leftOpenByWine;
    }

    void runRound(int round, KillPoint point, std::mt19937& random);

    std::string workDirectory;
    std::string dataDirectory;
    std::string runtimeDirectory;
    std::string keyFile;
    std::unique_ptr<PlatformApiStandIn> platform;
    std::unique_ptr<VirtualPrinter> printer;
    BlackHole blackHole;
    std::vector<std::string> jobs;
    std::size_t leftOpenByWine = 0;
};

std::size_t totalSize(const std::vector<std::string>& connections)
{
    std::size_t total = 0;
    for (const std::string& bytes : connections) total += bytes.size();
    return total;
}

void CrashSafetyTest::runRound(int round, KillPoint point, std::mt19937& random)
{
    const std::string jobId = "job-" + std::to_string(round);
    const std::string orderId = "order-" + std::to_string(round);
    const bool multiCopy = point == KillPoint::MidJob || random() % 2 == 0;
    const int copies = multiCopy ? 2 + static_cast<int>(random() % 2) : 1;
    // A mid-job copy is larger than the loopback buffers hold, so the sender is still busy
    // with it while the printer reads.
    const std::size_t size = point == KillPoint::MidJob ? 4 * 1024 * 1024 : 512 + random() % 8192;
    const std::string receipt = receiptFor(orderId, size);
    platform->putReceipt(orderId, receipt);
    jobs.push_back(jobId);
    const std::string payload = notification(jobId, orderId);
    const std::size_t full = receipt.size() * static_cast<std::size_t>(copies);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + jobId + ", killed " + nameOf(point) + ", " +
                 std::to_string(copies) + " copies of " + std::to_string(receipt.size()) + " bytes");

    // First run: killed at the chosen point.
    const std::size_t firstConnection = printer->connectionCount();
    printer->setBehaviour(point == KillPoint::MidJob ? VirtualPrinter::Behaviour::ReadSlowly
                                                     : VirtualPrinter::Behaviour::Record);
    auto child = startService(point == KillPoint::BeforeFirstByte ? blackHole.port() : printer->port(), copies);
    if (point == KillPoint::AfterCompletionRecord) {
        platform->holdRequests([jobId](const PlatformApiStandIn::Call& call) {
            return call.route == Route::JobStatus && call.jobId == jobId && call.status == "printed";
        });
    }
    const std::map<KillPoint, std::string> pauses{{KillPoint::BeforeFetchRecord, "fetch"},
                                                  {KillPoint::AfterFetchRecord, "ready"},
                                                  {KillPoint::AfterReady, "intent"},
                                                  {KillPoint::AfterLastByte, "completion"}};
    if (const auto pause = pauses.find(point); pause != pauses.end()) child->send("pause " + jobId + " " + pause->second);
    // Should the printer read faster than expected, the job still cannot finish before the kill.
    if (point == KillPoint::MidJob) child->send("pause " + jobId + " completion");
    // The intent is on disk once its save is complete; the sender then hangs in its connection.
    if (point == KillPoint::BeforeFirstByte) child->send("announce " + jobId + " intent");
    const std::size_t bytesBefore = printer->totalBytes();
    child->send("notify " + payload);

    bool reached = true;
    switch (point) {
    case KillPoint::BeforeFetchRecord:
    case KillPoint::AfterFetchRecord:
    case KillPoint::AfterReady:
    case KillPoint::AfterLastByte:
        reached = child->waitForLine(
            [&](const std::string& l) { return l == "paused " + jobId + " " + pauses.at(point); }, kWait);
        break;
    case KillPoint::BeforeFirstByte: {
        const std::string saved = "saved " + jobId + " intent";
        std::string said;
        reached = child->waitForLine([&](const std::string& l) { return l == saved || l.rfind("failed ", 0) == 0; },
                                     kWait, &said) &&
                  said == saved;
        break;
    }
    case KillPoint::MidJob:
        // Somewhere within the first copy: the sender is still busy with the first or the second.
        reached = printer->waitForBytes(bytesBefore + 1 + random() % receipt.size(), kWait);
        break;
    case KillPoint::AfterCompletionRecord:
        reached = platform->waitForHeld(1, kWait);
        break;
    case KillPoint::RandomMoment:
        std::this_thread::sleep_for(milliseconds(random() % 60));
        break;
    }
    EXPECT_TRUE(reached) << "the kill point was not reached";
    child->kill();
    platform->holdRequests(nullptr);
    platform->releaseHeld();
    // Paused after the last byte, the sender had handed every copy over; the printer may not
    // have accepted the last connection yet, and draining only waits for accepted ones.
    if (point == KillPoint::AfterLastByte) {
        EXPECT_TRUE(printer->waitForBytes(bytesBefore + full, kWait));
    }
    drainAfterKill();

    const std::vector<std::string> firstRun = connectionsFrom(firstConnection);
    const std::size_t bytesAfterKill = totalSize(firstRun);
    const std::string diskStage = readDiskLedger(dataDirectory + "/printer-service.dat").stageOf(jobId);
    if (!expectedDiskStage(point).empty()) {
        EXPECT_EQ(diskStage, expectedDiskStage(point));
    }
    if (point == KillPoint::BeforeFirstByte) {
        EXPECT_EQ(bytesAfterKill, 0u);
    }
    if (point == KillPoint::MidJob) {
        EXPECT_GT(bytesAfterKill, 0u);
    }
    if (point == KillPoint::AfterLastByte) {
        EXPECT_EQ(bytesAfterKill, full);
    }
    // Write-ahead: no byte reaches the printer before the intent is durable.
    if (bytesAfterKill > 0) {
        EXPECT_TRUE(diskStage == "delivery_started" || diskStage == "uncertain" || diskStage == "completed")
            << diskStage;
    }
    for (const std::string& bytes : firstRun) {
        EXPECT_TRUE(bytes == receipt.substr(0, bytes.size())) << "a connection's bytes are not the receipt's";
    }

    // Second run on the same data directory, with the notification sent again.
    printer->setBehaviour(VirtualPrinter::Behaviour::Record);
    child = startService(printer->port(), copies);
    const std::string marker = "marker-" + std::to_string(round);
    child->send("notify " + payload);
    child->send("notify {\"job_id\":\"" + marker + "\"}");
    EXPECT_TRUE(child->waitForLine([&](const std::string& l) { return l.rfind("result 0 " + marker + "\t", 0) == 0; },
                                   kWait));
    EXPECT_EQ(child->waitForExit(kWait), 0);
    drainPrinter();

    const std::vector<std::string> afterRestart = connectionsFrom(firstConnection);
    const std::size_t bytesInTheEnd = totalSize(afterRestart);
    const DiskLedger ledger = readDiskLedger(dataDirectory + "/printer-service.dat");
    const auto results = child->lines();
    const auto reported = [&](bool printed, const std::string& message) {
        return std::find(results.begin(), results.end(),
                         "result " + std::string(printed ? "1 " : "0 ") + jobId + "\t" + message) != results.end();
    };
    EXPECT_LE(bytesInTheEnd, full) << "more than one job's worth of bytes reached the printer";
    if (diskStage == "absent" || diskStage == "fetch" || diskStage == "ready") {
        // Nothing was printed: the job is delivered in full, once.
        EXPECT_EQ(ledger.stageOf(jobId), "completed");
        EXPECT_EQ(afterRestart.size(), static_cast<std::size_t>(copies));
        EXPECT_EQ(std::count(afterRestart.begin(), afterRestart.end(), receipt), copies) << "a copy is not the receipt";
        EXPECT_TRUE(reported(true, kPrinted));
    } else if (diskStage == "completed") {
        EXPECT_EQ(ledger.stageOf(jobId), "completed");
        EXPECT_EQ(bytesInTheEnd, bytesAfterKill);
        EXPECT_TRUE(reported(true, kDuplicate));
    } else {
        // Bytes may have reached the printer: never sent again, kept and reported as Uncertain.
        EXPECT_EQ(ledger.stageOf(jobId), "uncertain");
        EXPECT_EQ(bytesInTheEnd, bytesAfterKill);
        if (diskStage == "delivery_started") {
            EXPECT_EQ(ledger.pending.count(jobId) ? ledger.pending.at(jobId).error : "", kStoppedAfterDelivery);
            EXPECT_TRUE(reported(false, kStoppedAfterDelivery));
            const auto errors = platform->errorsFor(jobId);
            EXPECT_NE(std::find(errors.begin(), errors.end(), kStoppedAfterDelivery), errors.end());
        }
    }
    EXPECT_EQ(ledger.stageOf(marker), "absent");
}

TEST_F(CrashSafetyTest, KilledAnywhereAJobIsNeitherLostNorPrintedTwice)
{
    const char* runText = std::getenv("KESTROVA_CRASH_RUN");
    const char* roundsText = std::getenv("KESTROVA_CRASH_ROUNDS");
    const unsigned runNumber = runText != nullptr ? static_cast<unsigned>(std::strtoul(runText, nullptr, 10))
                                              : std::random_device{}();
    const int rounds = roundsText != nullptr ? std::atoi(roundsText) : 80;
    std::mt19937 random(runNumber);
    RecordProperty("run", std::to_string(runNumber));
    std::printf("crash-safety run %u (KESTROVA_CRASH_RUN=%u repeats it)\n", runNumber, runNumber);

    // Every named point once, in random order, then random points; bounded in time as well.
    std::vector<KillPoint> points{KillPoint::BeforeFetchRecord, KillPoint::AfterFetchRecord,
                                  KillPoint::AfterReady,        KillPoint::BeforeFirstByte,
                                  KillPoint::MidJob,            KillPoint::AfterLastByte,
                                  KillPoint::AfterCompletionRecord, KillPoint::RandomMoment};
    std::shuffle(points.begin(), points.end(), random);
    const auto budget = Clock::now() + std::chrono::seconds(45);
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        if (round >= static_cast<int>(points.size()) && Clock::now() > budget) break;
        const KillPoint point = round < static_cast<int>(points.size())
                                    ? points[static_cast<std::size_t>(round)]
                                    : (random() % 3 == 0 ? KillPoint::RandomMoment
                                                         : static_cast<KillPoint>(random() % 8));
        runRound(round, point, random);
    }

    // Every job of every round is still accounted for on disk.
    const DiskLedger ledger = readDiskLedger(dataDirectory + "/printer-service.dat");
    for (const std::string& jobId : jobs) {
        const std::string stage = ledger.stageOf(jobId);
        EXPECT_TRUE(stage == "completed" || stage == "uncertain") << jobId << " is " << stage;
    }
}

}  // namespace
}  // namespace kestrova::test
