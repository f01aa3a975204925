// The print service in a process of its own, for the crash-safety test: it starts a service on
// a data directory, configures one printer, and takes commands on standard input, one per line:
//
//   printer HOST PORT COPIES   configure printer "P1" (Print API key "brasslane|P1|7f3a")
//   pause JOB POINT            freeze the process inside the state-file save that is about to
//                              write POINT for JOB, before that save replaces the file:
//                              fetch | ready | intent | completion
//   notify PAYLOAD             hand PAYLOAD to the service as the MQTT network thread does
//   quit                       stop the service and exit
//
// and reports on standard output, one line each: "started", "printer", "paused JOB POINT",
// "result PRINTED JOB<TAB>MESSAGE", "failed MESSAGE". A frozen process waits to be killed.
//
// Arguments: DATA_DIRECTORY RUNTIME_DIRECTORY PLATFORM_BASE_URL CA_FILE PROTECTION_KEY_FILE

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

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

// Whether the save now being written records `point` for the job (the saving thread holds the
// service lock, so the ledger can be read as it is about to be written).
bool saveWrites(const std::string& jobId, const std::string& point)
{
    const auto& pending = Access::pendingJobsWhileSaving(*theService);
    const auto entry = pending.find(jobId);
    if (point == "completion") return Access::completedJobsWhileSaving(*theService).count(jobId) != 0;
    if (entry == pending.end()) return false;
    if (point == "fetch") return entry->second.stage == JobStage::Fetch;
    if (point == "ready") return entry->second.stage == JobStage::Ready;
    if (point == "intent") return entry->second.stage == JobStage::DeliveryStarted;
    return false;
}

bool beforeStateReplaced(const std::string&)
{
    std::string jobId;
    std::string point;
    {
        std::lock_guard guard(pauseRule.lock);
        jobId = pauseRule.jobId;
        point = pauseRule.point;
    }
    if (jobId.empty() || !saveWrites(jobId, point)) return true;
    say("paused " + jobId + " " + point);
    for (;;) pause();  // until SIGKILL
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
    service.setCallbacks(nullptr, [](const PrinterService::JobResult& result) {
        say("result " + std::string(result.printed ? "1 " : "0 ") + flatten(result.jobId) + "\t" +
            flatten(result.message));
    });
    kestrova::setAtomicWriteFaultHook(beforeStateReplaced);

    std::string error;
    if (!service.start(kestrova::utf8ToUtf16(dataDirectory), kestrova::utf8ToUtf16(runtimeDirectory), error)) {
        say("failed " + error);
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
        } else if (command == "notify") {
            Access::notify(service, rest);
        } else if (command == "quit") {
            break;
        }
    }
    service.stop();
    kestrova::setAtomicWriteFaultHook(nullptr);
    return 0;
}
