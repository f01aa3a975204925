#pragma once
// What the sandbox has seen, for the dashboard: push devices, printer registrations at the
// platform, every job with each report the program sent about it and when, every receipt the
// virtual printers received, and the admin sign-ins. Filled from the stand-ins' server
// threads and the sandbox's own loop; every member is thread-safe.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::sandbox {

using Clock = std::chrono::system_clock;

// "2024-05-01T12:34:56.789Z"
std::string isoTime(Clock::time_point time);

// One of the sandbox's receipt printers.
struct VirtualPrinterInfo {
    std::string id;          // the printer id in its Print API key
    std::string name;
    std::string apiKey;      // the key the demo's saved printers use
    std::string connection;  // how the program reaches it, for people
};

struct DeviceRecord {
    std::string token;
    std::string appId;
    std::string platform;
    Clock::time_point registered;
    bool fromEarlierRun = false;
};

struct RegistrationRecord {
    std::string printerId;
    std::string apiKey;
    std::string deviceToken;
    Clock::time_point first;
    Clock::time_point last;
    std::size_t count = 0;
};

struct JobEvent {
    Clock::time_point time;
    std::string kind;   // "published", "republished", "publish-failed", "fetched", "status", "error"
    std::string value;
};

struct JobRecord {
    std::string jobId;
    std::string orderId;
    std::string printerId;
    std::string deviceToken;
    std::string receipt;  // the bytes the platform serves for the order
    Clock::time_point raised;
    bool raisedHere = false;     // false: the program reported a job this sandbox run never raised
    bool acknowledged = false;   // the program reported something about the job
    bool expired = false;        // given up delivering the notification
    Clock::time_point lastPublish;
    std::vector<JobEvent> events;
    std::vector<std::size_t> receipts;  // ids of the receipts that match it byte for byte
};

struct ReceiptRecord {
    std::size_t id = 0;
    std::string printerId;  // the virtual printer it reached
    std::string via;
    Clock::time_point received;
    std::string bytes;
    std::string jobId;  // the job whose receipt it equals byte for byte; empty when none
    std::string text;   // plain-text rendering
    std::vector<std::string> markers;
    std::string svg;
};

struct AdminSignIn {
    std::string user;
    Clock::time_point time;
};

struct SandboxSnapshot {
    Clock::time_point started;
    bool autoOrders = false;
    int autoIntervalSeconds = 0;
    std::map<std::string, std::string> endpoints;  // name -> address
    std::vector<VirtualPrinterInfo> printers;
    std::vector<DeviceRecord> devices;
    std::vector<RegistrationRecord> registrations;
    std::vector<JobRecord> jobs;  // in the order they were raised or first reported
    std::vector<ReceiptRecord> receipts;
    std::vector<AdminSignIn> signIns;
};

class SandboxState {
public:
    SandboxState();

    void setEndpoint(const std::string& name, const std::string& address);
    void addPrinter(VirtualPrinterInfo printer);
    void setAutoOrders(bool enabled, int intervalSeconds);

    void addDevice(DeviceRecord device);
    // A "register printer device" call: the printer id is the key's second '|' field.
    void recordRegistration(const std::string& apiKey, const std::string& deviceToken);
    // The device token of the latest registration of the printer; empty when none.
    std::string deviceFor(const std::string& printerId) const;
    // Printer ids with a registration, in id order.
    std::vector<std::string> registeredPrinters() const;

    void addJob(JobRecord job);
    // A report from the program (kind "status" or "error") or a receipt fetch ("fetched", by
    // order id). Reports for jobs this run did not raise are kept under a new record.
    void recordJobReport(const std::string& jobId, const std::string& kind, const std::string& value);
    void recordFetch(const std::string& orderId);
    void recordPublish(const std::string& jobId, const std::string& kind, const std::string& value);
    // Notifications not yet acknowledged whose last publish is older than `every`; the ones
    // older than `timeToLive` are marked expired instead.
    std::vector<JobRecord> dueForRepublish(std::chrono::seconds every, std::chrono::seconds timeToLive);
    std::optional<JobRecord> job(const std::string& jobId) const;

    // Renders the bytes and matches them to a job; returns the receipt's id.
    std::size_t addReceipt(const std::string& printerId, const std::string& via, const std::string& bytes);
    std::optional<std::string> receiptSvg(std::size_t id) const;

    void addSignIn(const std::string& user);

    SandboxSnapshot snapshot() const;
    std::string json() const;

private:
    JobRecord& jobLocked(const std::string& jobId);

    mutable std::mutex lock;
    SandboxSnapshot data;
    std::map<std::string, std::size_t> jobIndex;
};

std::string snapshotJson(const SandboxSnapshot& snapshot);

}  // namespace kestrova::sandbox
