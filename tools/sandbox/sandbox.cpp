#include "sandbox.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "admin_site.h"
#include "dashboard_server.h"
#include "leftovers.h"
#include "order_desk.h"
#include "platform_api_stand_in.h"
#include "push_api_stand_in.h"
#include "push_broker.h"
#include "virtual_printer.h"

namespace kestrova::sandbox {

namespace {

constexpr auto kSupervisionInterval = std::chrono::seconds(2);

// A plain TCP connect to loopback; success is taken to mean the service is up, and the socket is
// closed at once.
bool portAccepts(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

bool makeDirectory(const std::string& path, std::string& error)
{
    // An existing path counts as success, so a later run reuses the state directory.
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
}

// Devices registered in an earlier run (the broker's credentials file), so that a program
// that kept its device from then can go on using it.
std::vector<std::pair<std::string, std::string>> earlierDevices(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> devices;
    std::ifstream in(path);
    std::string token;
    std::string auth;
    while (in >> token >> auth) devices.emplace_back(token, auth);
    return devices;
}

}  // namespace

void logLine(const std::string& text)
{
    const std::string now = isoTime(Clock::now());
    // isoTime gives YYYY-MM-DDTHH:MM:SS.mmmZ. The 12 characters from offset 11 are the time of
    // day, HH:MM:SS.mmm, in UTC.
    std::cerr << now.substr(11, 12) << " " << text << std::endl;
}

struct Sandbox::Printer {
    VirtualPrinterInfo info;
    std::unique_ptr<test::VirtualPrinter> device;
    // Indexed like the printer's connection list and grown by collectReceipts.
    std::vector<bool> handled;  // per connection: already turned into a receipt
};

Sandbox::Sandbox(SandboxSettings settings) : settings(std::move(settings)) {}

Sandbox::~Sandbox()
{
    // Dashboard and admin site go first because they hold references to the state and the desk.
    // The desk goes before the broker it publishes through.
    dashboard.reset();
    admin.reset();
    desk.reset();
    if (broker) broker->stop();
    broker.reset();
    push.reset();
    platform.reset();
    cups.stop();
    printers.clear();
    ::unlink(runRecordPath().c_str());
}

std::string Sandbox::runRecordPath() const
{
    return settings.stateDirectory + "/run-record";
}

std::string Sandbox::dashboardUrl() const
{
    return "http://127.0.0.1:" + std::to_string(settings.dashboardPort) + "/";
}

bool Sandbox::startScheduler(std::string& error)
{
    cups.setPort(settings.cupsPort);
    if (!cups.start(error)) return false;
    // Precondition: both printers already exist. The queue sends raw jobs to the second printer's
    // listening port.
    return cups.addRawQueue(kCupsQueue, printers[1]->device->port(), error);
}

bool Sandbox::start(std::string& error)
{
    const std::string& dir = settings.certificateDirectory;
    certificates = test::TestCertificatePaths{dir, dir + "/ca.pem", dir + "/server.pem", dir + "/server.key",
                                              dir + "/ca.key"};
    // Only these three files must be readable; the CA key path is recorded but not checked.
    for (const std::string& file : {certificates.caPem, certificates.serverPem, certificates.serverKey}) {
        if (::access(file.c_str(), R_OK) != 0) {
            error = "the sandbox certificate " + file + " is missing (build the project first)";
            return false;
        }
    }
    const std::string brokerDirectory = settings.stateDirectory + "/broker";
    if (!makeDirectory(settings.stateDirectory, error) || !makeDirectory(brokerDirectory, error)) return false;

    // Printers first: the scheduler's queue needs its printer's port.
    test::VirtualPrinter::Options raw;
    raw.port = settings.rawPrinterPort;
    auto first = std::make_unique<Printer>();
    first->device = std::make_unique<test::VirtualPrinter>(raw);
    auto second = std::make_unique<Printer>();
    second->device = std::make_unique<test::VirtualPrinter>();
    // If either printer could not listen, start fails with the two error texts concatenated.
    if (!first->device->ok() || !second->device->ok()) {
        error = "a virtual printer could not listen: " + first->device->error() + second->device->error();
        return false;
    }
    // The third field is the API key. recordRegistration takes the printer id from between its
    // first two '|' characters, here P1.
    first->info = VirtualPrinterInfo{"P1", "Kitchen printer (raw TCP)", "sandbox|P1|demo",
                                     "raw TCP to 127.0.0.1:" + std::to_string(settings.rawPrinterPort)};
    second->info = VirtualPrinterInfo{"P2", "Counter printer (CUPS)", "sandbox|P2|demo",
                                      std::string("CUPS queue \"") + kCupsQueue + "\" at 127.0.0.1:" +
                                          std::to_string(settings.cupsPort) + ", device socket://127.0.0.1:" +
                                          std::to_string(second->device->port())};
    printers.push_back(std::move(first));
    printers.push_back(std::move(second));
    for (const auto& printer : printers) state.addPrinter(printer->info);

    // startScheduler's own message is kept behind the prefix.
    if (!startScheduler(error)) {
        error = "the private CUPS scheduler did not start: " + error;
        return false;
    }

    platform = std::make_unique<test::PlatformApiStandIn>(certificates, settings.platformPort, "/api");
    if (!platform->ok()) {
        error = platform->error();
        return false;
    }
    // Every platform request is mirrored into the state. Registrations link an API key to a device
    // token, and fetches and reports mark jobs acknowledged so the desk stops republishing them.
    platform->setObserver([this](const test::PlatformApiStandIn::Call& call) {
        using Route = test::PlatformApiStandIn::Route;
        switch (call.route) {
        case Route::RegisterDevice:
            state.recordRegistration(call.bearer, call.deviceToken);
            break;
        case Route::ReceiptFetch:
            state.recordFetch(call.orderId);
            break;
        case Route::JobStatus:
            state.recordJobReport(call.jobId, "status", call.status);
            logLine("job " + call.jobId + ": " + call.status);
            break;
        case Route::PrintError:
            state.recordJobReport(call.jobId, "error", call.error);
            logLine("job " + call.jobId + " error: " + call.error);
            break;
        case Route::Other:
            logLine("platform API: unknown request " + call.method + " " + call.target);
            break;
        }
    });

    push = std::make_unique<test::PushApiStandIn>(certificates, settings.pushPort);
    if (!push->ok()) {
        error = push->error();
        return false;
    }
    const std::string credentials = brokerDirectory + "/devices";
    for (const auto& [token, auth] : earlierDevices(credentials)) {
        push->addDevice(token, auth);
        state.addDevice(DeviceRecord{token, "", "", Clock::now(), true});
    }
    push->setRegistrationObserver([this](const test::PushApiStandIn::Device& device) {
        state.addDevice(DeviceRecord{device.token, device.appId, device.platform, Clock::now(), false});
        logLine("push device registered: " + device.token);
    });
    push->setCredentialsFile(credentials);

    broker = std::make_unique<test::PushBroker>(certificates.serverPem, certificates.serverKey, credentials,
                                                brokerDirectory);
    broker->setTlsPort(settings.brokerPort);
    if (!broker->start(error)) {
        error = "the broker did not start: " + error;
        return false;
    }

    // The desk is built only after the platform and broker have started, since it holds references
    // to both.
    desk = std::make_unique<OrderDesk>(state, *platform, *broker);
    desk->setAutomatic(settings.automaticOrders, std::chrono::seconds(settings.automaticIntervalSeconds));

    admin = std::make_unique<AdminSite>(state, certificates.serverPem, certificates.serverKey, settings.adminPort);
    if (!admin->ok()) {
        error = admin->error();
        return false;
    }
    dashboard = std::make_unique<DashboardServer>(state, *desk, settings.dashboardPort);
    if (!dashboard->ok()) {
        error = dashboard->error();
        return false;
    }

    state.setEndpoint("platform API", "https://localhost:" + std::to_string(settings.platformPort) + "/api");
    state.setEndpoint("push API", "https://localhost:" + std::to_string(settings.pushPort));
    state.setEndpoint("broker", "mqtts://localhost:" + std::to_string(settings.brokerPort));
    state.setEndpoint("admin", "https://localhost:" + std::to_string(settings.adminPort) + "/admin/");
    state.setEndpoint("CUPS", cups.server());
    recordRun();
    // The first supervision check comes two seconds after start.
    nextSupervision = std::chrono::steady_clock::now() + kSupervisionInterval;
    return true;
}

std::vector<std::string> Sandbox::summary() const
{
    const SandboxSnapshot snapshot = state.snapshot();
    std::vector<std::string> lines;
    lines.push_back("dashboard      " + dashboardUrl());
    for (const auto& [name, address] : snapshot.endpoints) {
        // Names are padded to 15 columns: platform API, 12 characters, gets 3 spaces, and any name
        // of 15 or more gets one.
        lines.push_back(name + std::string(name.size() < 15 ? 15 - name.size() : 1, ' ') + address);
    }
    for (const VirtualPrinterInfo& printer : snapshot.printers) {
        lines.push_back(printer.id + " " + printer.name + ": " + printer.connection + ", key " + printer.apiKey);
    }
    return lines;
}

void Sandbox::recordRun() const
{
    RunRecord record;
    record.processes.push_back(thisProcess());
    // The process itself, its child processes and the scheduler's directory are written down.
    for (const RecordedProcess& child : childProcesses(::getpid())) record.processes.push_back(child);
    if (!cups.directory().empty()) record.directories.push_back(cups.directory());
    writeRunRecord(runRecordPath(), record);
}

void Sandbox::collectReceipts(Printer& printer)
{
    const std::vector<test::VirtualPrinter::Connection> connections = printer.device->connections();
    // New connections start as not handled; index i must name the same connection on every call.
    printer.handled.resize(connections.size(), false);
    for (std::size_t i = 0; i < connections.size(); ++i) {
        // Connections still open are left for a later tick, when their bytes are complete. Each
        // ended one is handled exactly once.
        if (printer.handled[i] || !connections[i].ended) continue;
        printer.handled[i] = true;
        if (connections[i].bytes.empty()) continue;  // a connection that printed nothing
        const std::size_t id = state.addReceipt(printer.info.id, printer.info.connection, connections[i].bytes);
        logLine("receipt #" + std::to_string(id) + " on " + printer.info.id + ", " +
                std::to_string(connections[i].bytes.size()) + " bytes");
    }
}

void Sandbox::supervise()
{
    bool restarted = false;
    // Checked on the broker's plain port, not the TLS port given in the settings.
    if (!portAccepts(broker->plainPort())) {
        logLine("the broker stopped; starting it again");
        broker->stop();
        std::string error;
        if (!broker->start(error)) logLine("the broker did not start again: " + error);
        restarted = true;
    }
    if (!portAccepts(settings.cupsPort)) {
        logLine("the CUPS scheduler stopped; starting it again");
        cups.stop();
        std::string error;
        if (!startScheduler(error)) logLine("the CUPS scheduler did not start again: " + error);
        restarted = true;
    }
    // The run record is rewritten so it lists the restarted processes.
    if (restarted) recordRun();
    // Only the sandbox's own records matter; the stand-ins' request logs would grow for ever.
    platform->clearCalls();
    push->server().clearRequests();
}

void Sandbox::tick()
{
    for (const auto& printer : printers) collectReceipts(*printer);
    desk->tick();
    if (std::chrono::steady_clock::now() >= nextSupervision) {
        supervise();
        // Measured from after supervise() returns, so a slow check does not make the next one due
        // at once.
        nextSupervision = std::chrono::steady_clock::now() + kSupervisionInterval;
    }
}

}  // namespace kestrova::sandbox
