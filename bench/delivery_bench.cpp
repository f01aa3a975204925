// Throughput and latency of job intake and delivery: N notifications go through
// acceptJobMessage (validation, the durable Fetch record, status reports, the receipt fetch over
// HTTPS, the Ready and delivery-intent saves, raw TCP to the printer, the completion save) against
// the loopback platform stand-in and a virtual printer, one job after the other as the worker
// handles them. Latency runs from the call of acceptJobMessage to the moment the printer has read
// the job's last byte. Measured with 0 and with 10,000 completed job ids in the state file.
//
// Beside each run, the floor on the same machine: the same number of receipt fetches over HTTPS
// plus three durable state saves per job, with no other work.
//
// One further run puts a healthy printer beside one whose address never answers a connect (a
// loopback listener whose backlog is full and which never accepts): each round raises a job for
// the unreachable printer just before one for the healthy printer, and measures how long the
// healthy printer's receipt waits, from the first round (which finds the printer unreachable)
// and from the rounds while that printer is paused.
//
// Usage: kestrova_bench_delivery [JOBS]   (default 200)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/protected_storage.h"
#include "platform_api_stand_in.h"
#include "service/http.h"
#include "service_test_access.h"
#include "silent_listener.h"
#include "test_ca.h"
#include "virtual_printer.h"

namespace {

using namespace kestrova;
using namespace kestrova::test;
using Clock = std::chrono::steady_clock;
using Access = PrinterServiceTestAccess;

constexpr std::size_t kReceiptSize = 2048;
constexpr int kWarmUpJobs = 5;
constexpr char kApiKey[] = "brasslane|P1|7f3a";

struct Figures {
    double jobsPerSecond = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double floorJobsPerSecond = 0;
    double floorMsPerJob = 0;
    double fetchMs = 0;  // mean of the floor's receipt fetches
    double saveMs = 0;   // mean of the floor's durable saves
};

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const std::size_t index =
        std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string receiptFor(int job)
{
    std::string receipt = std::string("\x1b@", 2) + "Order " + std::to_string(job) + "\n";
    while (receipt.size() + 3 < kReceiptSize) receipt.push_back(static_cast<char>('a' + receipt.size() % 26));
    return receipt + std::string("\x1dV\x00", 3);
}

std::string notificationFor(const std::string& jobId, const std::string& orderId)
{
    return "{\"job_id\":\"" + jobId + "\",\"order_id\":\"" + orderId +
           "\",\"printer_id\":\"P1\",\"printer_type\":\"escpos\"}";
}

bool run(int jobs, std::size_t completedIds, const std::string& directory, Figures& figures)
{
    const std::string dataDirectory = directory + "/data-" + std::to_string(completedIds);
    int code = 0;
    if (!createDirectories(dataDirectory, code)) return false;
    PlatformApiStandIn platform;
    VirtualPrinter printer;
    if (!platform.ok() || !printer.ok()) {
        std::fprintf(stderr, "peers did not start: %s %s\n", platform.error().c_str(), printer.error().c_str());
        return false;
    }
    Deployment deployment;
    deployment.platformApiBase = platform.baseUrl();
    PrinterService service(deployment, ServiceIntervals{});
    Access::useDataDirectory(service, dataDirectory);
    PrinterConfig config;
    config.name = "Counter";
    config.apiKey = kApiKey;
    config.host = "127.0.0.1";
    config.port = printer.port();
    std::string error;
    if (!service.configurePrinter(config, error)) {
        std::fprintf(stderr, "configure: %s\n", error.c_str());
        return false;
    }
    std::set<std::string> completed;
    for (std::size_t i = 0; i < completedIds; ++i) completed.insert("done-" + std::to_string(100000 + i));
    if (!Access::putLedger(service, {}, completed)) return false;

    const int total = kWarmUpJobs + jobs;
    std::vector<std::string> receipts;
    for (int i = 0; i < total; ++i) {
        receipts.push_back(receiptFor(i));
        platform.putReceipt("order-" + std::to_string(i), receipts.back());
    }

    // The printer's side: when did each job's last byte arrive?
    std::vector<Clock::time_point> lastByte(static_cast<std::size_t>(total));
    std::thread watcher([&] {
        std::size_t expected = 0;
        for (int i = 0; i < total; ++i) {
            expected += receipts[static_cast<std::size_t>(i)].size();
            if (!printer.waitForBytes(expected, std::chrono::seconds(60))) return;
            lastByte[static_cast<std::size_t>(i)] = Clock::now();
        }
    });
    std::vector<Clock::time_point> accepted(static_cast<std::size_t>(total));
    Clock::time_point measuredStart;
    for (int i = 0; i < total; ++i) {
        if (i == kWarmUpJobs) measuredStart = Clock::now();
        accepted[static_cast<std::size_t>(i)] = Clock::now();
        Access::accept(service, notificationFor("job-" + std::to_string(i), "order-" + std::to_string(i)));
    }
    const Clock::time_point measuredEnd = Clock::now();
    watcher.join();
    const std::size_t printed = Access::completedJobs(service).size();
    if (printer.totalBytes() != static_cast<std::size_t>(total) * kReceiptSize ||
        Access::pendingJobs(service).size() != 0) {
        std::fprintf(stderr, "not every job printed once (%zu bytes, %zu completed)\n", printer.totalBytes(), printed);
        return false;
    }
    std::vector<double> latencies;
    for (int i = kWarmUpJobs; i < total; ++i) {
        latencies.push_back(millisecondsBetween(accepted[static_cast<std::size_t>(i)], lastByte[static_cast<std::size_t>(i)]));
    }
    figures.jobsPerSecond = jobs / (millisecondsBetween(measuredStart, measuredEnd) / 1000.0);
    figures.medianMs = percentile(latencies, 0.5);
    figures.p99Ms = percentile(latencies, 0.99);

    // The floor: a receipt fetch and three durable saves per job, nothing else.
    const std::string body = "{\"query\":{\"_id\":\"order-0\"}}";
    const std::string url = deployment.platformApiBase + "/printing/client/order-to-escpos";
    double fetching = 0;
    double saving = 0;
    for (int i = 0; i < jobs; ++i) {
        const Clock::time_point fetchStart = Clock::now();
        if (!postJsonWithRetry(url, body, kApiKey).ok) return false;
        const Clock::time_point saveStart = Clock::now();
        for (int save = 0; save < 3; ++save) {
            if (!Access::saveState(service)) return false;
        }
        fetching += millisecondsBetween(fetchStart, saveStart);
        saving += millisecondsBetween(saveStart, Clock::now());
    }
    const double floorMs = fetching + saving;
    figures.fetchMs = fetching / jobs;
    figures.saveMs = saving / (3.0 * jobs);
    figures.floorMsPerJob = floorMs / jobs;
    figures.floorJobsPerSecond = jobs / (floorMs / 1000.0);
    return true;
}

struct StallFigures {
    double firstRoundMs = 0;   // the round that finds the printer unreachable
    double pausedMedianMs = 0; // rounds while it is paused
    double pausedMaxMs = 0;
    int pausedRounds = 0;
};

// Raises a job for the unreachable printer just before one for the healthy printer, as the
// worker would take them from its queue, and returns how long the healthy printer's receipt took
// to arrive whole after both were raised; negative when it did not arrive.
double healthyDelayMs(PrinterService& service, VirtualPrinter& healthy, const std::string& round,
                      std::size_t expectedBytes)
{
    const Clock::time_point raised = Clock::now();
    Access::accept(service, "{\"job_id\":\"dead-" + round + "\",\"order_id\":\"order-dead\",\"printer_id\":\"P9\","
                            "\"printer_type\":\"escpos\"}");
    Access::accept(service, notificationFor("live-" + round, "order-live-" + round));
    if (!healthy.waitForBytes(expectedBytes, std::chrono::seconds(120))) return -1;
    return millisecondsBetween(raised, Clock::now());
}

bool runBesideUnreachable(int rounds, const std::string& directory, StallFigures& figures)
{
    const std::string dataDirectory = directory + "/data-unreachable";
    int code = 0;
    if (!createDirectories(dataDirectory, code)) return false;
    PlatformApiStandIn platform;
    VirtualPrinter healthy;
    kestrova::testing::SilentListener silent;
    if (!platform.ok() || !healthy.ok() || !silent.ready()) {
        std::fprintf(stderr, "peers did not start: %s %s (silent listener %s)\n", platform.error().c_str(),
                     healthy.error().c_str(), silent.ready() ? "ready" : "not filled");
        return false;
    }
    Deployment deployment;
    deployment.platformApiBase = platform.baseUrl();
    PrinterService service(deployment, ServiceIntervals{});
    Access::useDataDirectory(service, dataDirectory);
    std::string error;
    const std::pair<const char*, std::uint16_t> printers[] = {{kApiKey, healthy.port()},
                                                              {"brasslane|P9|dead", silent.port()}};
    for (const auto& [key, port] : printers) {
        PrinterConfig config;
        config.name = key;
        config.apiKey = key;
        config.host = "127.0.0.1";
        config.port = port;
        if (!service.configurePrinter(config, error)) {
            std::fprintf(stderr, "configure: %s\n", error.c_str());
            return false;
        }
    }
    platform.putReceipt("order-dead", receiptFor(0));
    std::size_t expected = 0;
    std::vector<double> paused;
    for (int i = 0; i <= rounds; ++i) {
        expected += kReceiptSize;
        platform.putReceipt("order-live-" + std::to_string(i), receiptFor(i));
        const double ms = healthyDelayMs(service, healthy, std::to_string(i), expected);
        if (ms < 0) {
            std::fprintf(stderr, "the healthy printer's receipt did not arrive\n");
            return false;
        }
        if (i == 0) {
            figures.firstRoundMs = ms;
            continue;
        }
        paused.push_back(ms);
    }
    figures.pausedRounds = rounds;
    if (!paused.empty()) {
        figures.pausedMedianMs = percentile(paused, 0.5);
        figures.pausedMaxMs = *std::max_element(paused.begin(), paused.end());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::string directory = makeTemporaryDirectory("kestrova-bench-delivery-");
    setProtectionKeyFile(directory + "/protection.key");
    setHttpsCaBundle(sharedTestCertificates().caPem);

    std::printf("Job intake and delivery, %d jobs per run (after %d warm-up jobs), %zu-byte receipt, 1 copy,\n"
                "loopback HTTPS platform stand-in and virtual TCP printer, one job at a time.\n\n",
                jobs, kWarmUpJobs, kReceiptSize);
    std::printf("%-22s %10s %12s %12s   %14s %14s %10s %10s\n", "completed ids on disk", "jobs/s", "median ms",
                "p99 ms", "floor jobs/s", "floor ms/job", "fetch ms", "save ms");
    int status = 0;
    for (const std::size_t completed : {std::size_t{0}, std::size_t{10'000}}) {
        Figures figures;
        if (!run(jobs, completed, directory, figures)) {
            std::fprintf(stderr, "run with %zu completed ids failed\n", completed);
            status = 1;
            continue;
        }
        std::printf("%-22zu %10.1f %12.2f %12.2f   %14.1f %14.2f %10.2f %10.2f\n", completed, figures.jobsPerSecond,
                    figures.medianMs, figures.p99Ms, figures.floorJobsPerSecond, figures.floorMsPerJob,
                    figures.fetchMs, figures.saveMs);
    }
    std::printf("\nfloor = one receipt fetch over HTTPS plus three durable state saves per job, nothing else;\n"
                "fetch ms and save ms are the means of its two parts.\n");

    // Beside a printer that never answers a connect: the first round waits for its attempts, the
    // rest find it paused.
    constexpr int kStallRounds = 20;
    StallFigures stall;
    if (runBesideUnreachable(kStallRounds, directory, stall)) {
        std::printf("\nHealthy printer's receipt, raised just after a job for a printer that never answers a "
                    "connect:\n"
                    "  first job of the unreachable printer: %.0f ms\n"
                    "  while it is paused (%d rounds): median %.2f ms, max %.2f ms\n",
                    stall.firstRoundMs, stall.pausedRounds, stall.pausedMedianMs, stall.pausedMaxMs);
    } else {
        std::fprintf(stderr, "run beside an unreachable printer failed\n");
        status = 1;
    }
    setProtectionKeyFile(std::string());
    removeDirectoryTree(directory);
    return status;
}
