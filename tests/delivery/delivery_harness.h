#pragma once
// The delivery suites' common ground: a print service that is not started (intake and delivery
// run on the test's thread, so every step is observable and nothing races), pointed at a
// platform stand-in and a virtual printer, with one configured printer "P1".

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disk_ledger.h"
#include "platform_api_stand_in.h"
#include "service_test_access.h"
#include "virtual_printer.h"

namespace kestrova::test {

using Access = PrinterServiceTestAccess;
using Route = PlatformApiStandIn::Route;

inline constexpr char kPrinterId[] = "P1";
inline constexpr char kApiKey[] = "brasslane|P1|7f3a";
inline constexpr auto kWait = std::chrono::seconds(20);  // "it did not hang", never a speed claim

// A print job notification as the push broker delivers it.
std::string notification(const std::string& jobId, const std::string& orderId,
                         const std::string& printerId = kPrinterId, const std::string& type = "escpos");
// An ESC/POS receipt of at least `size` bytes that names the order (with NUL and ESC bytes).
std::string receiptFor(const std::string& orderId, std::size_t size = 300);

// Everything the service reported through its two callbacks.
class ReportLog {
public:
    void attach(PrinterService& service);
    std::vector<std::string> statusLines() const;
    std::vector<PrinterService::JobResult> results() const;
    bool waitForResults(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForStatusLine(const std::string& line, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<std::string> lines;
    std::vector<PrinterService::JobResult> jobResults;
};

class DeliveryHarness : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Deployment deployment() const;
    // A fresh service object on the same data directory (not started, reports attached).
    void replaceService();
    // Configures P1 at the virtual printer.
    void configurePrinter(std::int32_t copies = 1);
    std::string stateFilePath() const { return dataDirectory + "/printer-service.dat"; }
    DiskLedger diskLedger() const { return readDiskLedger(stateFilePath()); }
    // The platform calls so far, one line each: "status JOB VALUE", "error JOB MESSAGE",
    // "fetch ORDER", "register TOKEN", or "METHOD TARGET" for anything else.
    std::vector<std::string> platformLog() const;
    // The ledger entry in memory; fails the test when there is none.
    PendingJob entry(const std::string& jobId);

    ServiceIntervals intervals;  // used by replaceService; fixtures may shorten them before SetUp
    std::string workDirectory;
    std::string dataDirectory;
    std::unique_ptr<PlatformApiStandIn> platform;
    std::unique_ptr<VirtualPrinter> printer;
    std::unique_ptr<PrinterService> service;
    std::unique_ptr<ReportLog> reports;
};

}  // namespace kestrova::test
