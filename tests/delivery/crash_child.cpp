// The print service in a process of its own, for the crash-safety test: it starts a service on
// a data directory, configures one printer, and takes commands on standard input, one per line:
//
//   printer HOST PORT COPIES   configure printer "P1" (Print API key "brasslane|P1|7f3a")
//   pause JOB POINT            freeze the process inside the state-file save that is about to
//                              write POINT for JOB, before that save replaces the file:
//                              fetch | ready | intent | completion
//   announce JOB POINT         report once the save that writes POINT for JOB is complete
//                              (the file replaced and the service lock released)
//   notify PAYLOAD             hand PAYLOAD to the service as the MQTT network thread does
//   quit                       stop the service and exit
//
// and reports on standard output, one line each: "started", "printer", "paused JOB POINT",
// "saved JOB POINT", "result PRINTED JOB<TAB>MESSAGE", "failed MESSAGE". A frozen process waits
// to be killed. The same program serves both editions.
//
// Arguments: DATA_DIRECTORY RUNTIME_DIRECTORY PLATFORM_BASE_URL CA_FILE PROTECTION_KEY_FILE

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "crash_child_setup.h"
#include "platform/atomic_file.h"
#include "platform/protected_storage.h"
#include "service/http.h"
#include "service_test_access.h"

namespace {

using kestrova::JobStage;
using kestrova::PrinterService;
using Access = kestrova::PrinterServiceTestAccess;

std::mutex outputLock;

void say(const std::string& line)
{
    std::lock_guard guard(outputLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Result and status text on one line.
std::string flatten(std::string text)
{
    for (char& c : text) {
        if (c == '\n' || c == '\t') c = ' ';
    }
    return text;
}

struct PauseRule {
    std::mutex lock;
    std::string jobId;
    std::string point;
};

PauseRule pauseRule;
PrinterService* theService = nullptr;

// Whether this ledger records `point` for the job.
bool records(const std::map<std::string, kestrova::PendingJob>& pending, const std::set<std::string>& completed,
             const std::string& jobId, const std::string& point)
{
    if (point == "completion") return completed.count(jobId) != 0;
    const auto entry = pending.find(jobId);
    if (entry == pending.end()) return false;
    if (point == "fetch") return entry->second.stage == JobStage::Fetch;
    if (point == "ready") return entry->second.stage == JobStage::Ready;
    if (point == "intent") return entry->second.stage == JobStage::DeliveryStarted;
    return false;
}

// Whether the save now being written records `point` for the job (the saving thread holds the
// service lock, so the ledger can be read as it is about to be written).
bool saveWrites(const std::string& jobId, const std::string& point)
{
    return records(Access::pendingJobsWhileSaving(*theService), Access::completedJobsWhileSaving(*theService), jobId,
                   point);
}

// "announce": the saving thread marks the save as seen; this thread then waits for the service
// lock, which the saving thread releases only once the save is complete, and reports whether
// the ledger in memory (kept only by a save that succeeded) still records the point.
class Announcer {
public:
    Announcer() : thread([this] { run(); }) {}
    ~Announcer()
    {
        {
            std::lock_guard guard(lock);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }

    void expect(const std::string& jobId, const std::string& point)
    {
        std::lock_guard guard(lock);
        expectedJob = jobId;
        expectedPoint = point;
        seen = false;
    }

    // Called inside every save of the state file, on the saving thread.
    void onSave()
    {
        {
            std::lock_guard guard(lock);
            if (expectedJob.empty() || seen || !saveWrites(expectedJob, expectedPoint)) return;
            seen = true;
        }
        changed.notify_all();
    }

private:
    void run()
    {
        std::unique_lock guard(lock);
        for (;;) {
            changed.wait(guard, [this] { return stopping || seen; });
            if (stopping) return;
            const std::string jobId = expectedJob;
            const std::string point = expectedPoint;
            expectedJob.clear();
            seen = false;
            guard.unlock();
            const bool saved = records(Access::pendingJobs(*theService), Access::completedJobs(*theService), jobId, point);
            say(saved ? "saved " + jobId + " " + point : "failed the save of " + point + " for " + jobId);
            guard.lock();
        }
    }

    std::mutex lock;
    std::condition_variable changed;
    std::string expectedJob;
    std::string expectedPoint;
    bool seen = false;
    bool stopping = false;
    std::thread thread;
};

Announcer* announcer = nullptr;

bool beforeStateReplaced(const std::string&)
{
    if (announcer != nullptr) announcer->onSave();
    std::string jobId;
    std::string point;
    {
        std::lock_guard guard(pauseRule.lock);
        jobId = pauseRule.jobId;
        point = pauseRule.point;
    }
    if (jobId.empty() || !saveWrites(jobId, point)) return true;
    say("paused " + jobId + " " + point);
    // Frozen until the test kills the process.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s DATA RUNTIME PLATFORM_BASE CA_FILE KEY_FILE\n", argv[0]);
        return 2;
    }
    const std::string dataDirectory = argv[1];
    const std::string runtimeDirectory = argv[2];
    kestrova::setProtectionKeyFile(argv[5]);
    kestrova::setHttpsCaBundle(argv[4]);
    kestrova::test::settleSharedSystemState();

    kestrova::Deployment deployment;
    deployment.platformApiBase = argv[3];
    deployment.pushApiBase = std::string(argv[3]) + "/push";  // answers 404: no device, no MQTT
    deployment.pushAppId = "7c41a0f2b93e5d6810c2f4a9";
    kestrova::ServiceIntervals intervals;
    intervals.workerTick = std::chrono::milliseconds(20);
    intervals.deliveryPause1 = std::chrono::milliseconds(20);
    intervals.deliveryPause2 = std::chrono::milliseconds(40);

    PrinterService service(deployment, intervals);
    theService = &service;
    Announcer announcements;
    announcer = &announcements;
    service.setCallbacks(nullptr, [](const PrinterService::JobResult& result) {
        say("result " + std::string(result.printed ? "1 " : "0 ") + flatten(result.jobId) + "\t" +
            flatten(result.message));
    });
    kestrova::setAtomicWriteFaultHook(beforeStateReplaced);

    std::string error;
    if (!service.start(kestrova::utf8ToUtf16(dataDirectory), kestrova::utf8ToUtf16(runtimeDirectory), error)) {
        say("failed " + error);
        kestrova::setAtomicWriteFaultHook(nullptr);
        announcer = nullptr;
        return 1;
    }
    say("started");

    std::string line;
    while (std::getline(std::cin, line)) {
        const std::size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (command == "printer") {
            kestrova::PrinterConfig config;
            config.name = "Counter";
            config.apiKey = "brasslane|P1|7f3a";
            int port = 0;
            int copies = 1;
            char host[256] = {};
            if (std::sscanf(rest.c_str(), "%255s %d %d", host, &port, &copies) != 3) {
                say("failed bad printer command");
                continue;
            }
            config.host = host;
            config.port = static_cast<std::uint16_t>(port);
            config.copies = copies;
            if (service.configurePrinter(config, error)) {
                say("printer");
            } else {
                say("failed " + error);
            }
        } else if (command == "pause") {
            const std::size_t split = rest.find(' ');
            std::lock_guard guard(pauseRule.lock);
            pauseRule.jobId = rest.substr(0, split);
            pauseRule.point = split == std::string::npos ? std::string() : rest.substr(split + 1);
        } else if (command == "announce") {
            const std::size_t split = rest.find(' ');
            announcements.expect(rest.substr(0, split), split == std::string::npos ? std::string() : rest.substr(split + 1));
        } else if (command == "notify") {
            Access::notify(service, rest);
        } else if (command == "quit") {
            break;
        }
    }
    service.stop();
    kestrova::setAtomicWriteFaultHook(nullptr);
    announcer = nullptr;
    return 0;
}
