#pragma once
// The whole sandbox in one object: the ordering platform's API, the push service's REST API
// and broker, two virtual receipt printers (one on raw TCP, one behind a private CUPS RAW
// queue), the admin web application and the dashboard, all on fixed loopback ports with the
// build's sandbox certificate. tick() collects receipts, raises the automatic orders, delivers
// notifications again and restarts the broker or the scheduler when one of them stopped.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "private_cups.h"
#include "sandbox_state.h"
#include "test_ca.h"

namespace kestrova::test {
class PlatformApiStandIn;
class PushApiStandIn;
class PushBroker;
class VirtualPrinter;
}  // namespace kestrova::test

namespace kestrova::sandbox {

class AdminSite;
class DashboardServer;
class OrderDesk;

struct SandboxSettings {
    std::string stateDirectory;
    std::string certificateDirectory;  // ca.pem, server.pem, server.key
    std::uint16_t platformPort = 0;
    std::uint16_t pushPort = 0;
    std::uint16_t adminPort = 0;
    std::uint16_t brokerPort = 0;
    std::uint16_t dashboardPort = 0;
    std::uint16_t cupsPort = 0;
    std::uint16_t rawPrinterPort = 0;
    bool automaticOrders = true;
    int automaticIntervalSeconds = 15;
};

inline constexpr const char* kCupsQueue = "sandbox-counter";

class Sandbox {
public:
    explicit Sandbox(SandboxSettings settings);
    // Stops everything it started, in reverse order.
    ~Sandbox();

    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    bool start(std::string& error);
    void tick();

    // "name  address" lines for the terminal.
    std::vector<std::string> summary() const;
    std::string dashboardUrl() const;

private:
    struct Printer;

    bool startScheduler(std::string& error);
    void collectReceipts(Printer& printer);
    void supervise();
    void recordRun() const;
    std::string runRecordPath() const;

    SandboxSettings settings;
    test::TestCertificatePaths certificates;
    SandboxState state;

    std::vector<std::unique_ptr<Printer>> printers;
    test::PrivateCups cups;
    std::unique_ptr<test::PlatformApiStandIn> platform;
    std::unique_ptr<test::PushApiStandIn> push;
    std::unique_ptr<test::PushBroker> broker;
    std::unique_ptr<OrderDesk> desk;
    std::unique_ptr<AdminSite> admin;
    std::unique_ptr<DashboardServer> dashboard;

    std::chrono::steady_clock::time_point nextSupervision;
};

// A line on stderr with the time, for the sandbox's log.
void logLine(const std::string& text);

}  // namespace kestrova::sandbox
