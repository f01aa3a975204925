#pragma once
// kestrova::PrinterService: the background print job service. One object per process; it
// owns the printer mappings, the push device credentials and the durable job ledger, runs
// one worker thread for all network and printing work, and reports to the user interface
// only through the two callbacks installed with setCallbacks.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/deployment.h"
#include "service/printer_types.h"
#include "service/service_intervals.h"

struct mosquitto;
struct mosquitto_message;

namespace kestrova {

struct MqttRuntime;  // the MQTT client library's entry points (mqtt_runtime.h)

class PrinterService {
public:
    struct Status {
        bool jobUpdatesConnected = false;
        bool printersConfigured = false;
        bool apiConnected = false;
        std::string message;
    };

    struct JobResult {
        std::string jobId;
        std::string printerId;
        bool printed = false;
        std::string message;
    };

    using StatusCallback = std::function<void(const Status&)>;
    using JobResultCallback = std::function<void(const JobResult&)>;

    // The compiled-in deployment and the program's own intervals.
    PrinterService();
    // Tests point one service at their own peers and shorten the intervals.
    PrinterService(Deployment deployment, ServiceIntervals intervals);
    ~PrinterService();

    PrinterService(const PrinterService&) = delete;
    PrinterService& operator=(const PrinterService&) = delete;

    void setCallbacks(StatusCallback status, JobResultCallback jobResult);
    bool start(const std::u16string& dataDirectory, const std::u16string& runtimeDirectory, std::string& error);
    void stop();

    bool configurePrinter(const PrinterConfig& config, std::string& error);
    bool removePrinter(const std::string& printerId, std::string& error);
    std::vector<std::string> printerIds();
    void reportPrinterState(bool configured, bool apiOk);

    void reportConnection(const std::string& message, bool connected);
    void reportMessage(const std::string& message);
    void reportJobResult(const JobResult& result);

    // The printer id rule: the text after the first '|' up to the next '|' or the end.
    static std::string printerIdFromApiKey(const std::string& apiKey);

    // ---- Unreachable printers (printer_backoff.cpp) ----------------------------------------
    // Forgets every printer's unreachable mark, so that each printer's next job is sent at
    // once. The settings window calls it when a test print has reached a printer.
    void clearPrinterBackoffs();

private:
    friend class PrinterServiceTestAccess;

    // Lifecycle and worker loop (printer_service.cpp, worker_loop.cpp).
    void publishStatusLocked(std::unique_lock<std::mutex>& lock);
    void workerLoop();
    void recoverPendingJobs();
    void tearDownMqttClient();

    // The worker's timers for a lost MQTT connection: when to ask the broker port next and
    // whether it has answered since the loss (worker-only).
    struct MqttRecovery {
        explicit MqttRecovery(std::chrono::milliseconds firstPause) : pause(firstPause) {}
        std::chrono::milliseconds pause;  // before the next question; doubles up to the longest
        std::optional<std::chrono::steady_clock::time_point> lostAt;      // the loss these belong to
        std::chrono::steady_clock::time_point nextProbe{};
        std::optional<std::chrono::steady_clock::time_point> answeredAt;  // the port answered
        std::uint64_t seenConnections = 0;
    };
    bool mqttClientNeedsReplacing(std::chrono::steady_clock::time_point now, MqttRecovery& recovery);

    // State file and ledger (state_file.cpp).
    bool loadState(std::string& error);
    bool saveState();  // caller holds mutex
    std::string buildStateJson() const;  // caller holds mutex
    bool setJobStage(const std::string& jobId, JobStage stage, const std::string& error);
    bool recordCompletion(const std::string& jobId);

    // Push device registration (push_device.cpp).
    bool ensurePushDevice(bool forceNew, std::string& error);
    bool validatePushDevice(const std::string& token, std::string& error, bool& rejected);
    bool registerPrinters(std::string& error);
    bool registerPrinterDevice(const PrinterMapping& mapping, const std::string& token, std::string& error);

    // MQTT connection (mqtt_connection.cpp, mqtt_runtime*.cpp).
    bool loadMqttRuntime(std::string& error);
    // The runtime directory given at start; false with error set when none was given.
    bool mqttRuntimeDirectory(std::u16string& directory, std::string& error);
    void unloadMqttRuntime();
    bool connectMqtt(std::string& error);
    bool brokerPortAnswers();
    static std::string probeBrokerPort(const std::string& host, std::uint16_t port);
    static void onMqttConnect(struct mosquitto* client, void* service, int code);
    static void onMqttDisconnect(struct mosquitto* client, void* service, int code);

    // Job intake (job_intake.cpp).
    static void onMqttMessage(struct mosquitto* client, void* service, const struct mosquitto_message* message);
    void acceptJobMessage(const std::string& payload);

    // Delivery pipeline (job_delivery.cpp).
    void deliverJob(const std::string& jobId);
    bool fetchReceipt(const PrinterMapping& mapping, const std::string& orderId, std::string& bytes,
                      std::string& error);
    void reportJobStatus(const std::string& jobId, const std::string& value);
    void reportPrintError(const std::string& jobId, const std::string& message);

    const Deployment deployment;
    const ServiceIntervals intervals;

    std::u16string dataDirectory;
    std::u16string stateFilePath;
    std::u16string runtimeDirectory;
    std::thread worker;
    std::mutex mutex;  // guards every member below, except those marked worker-only
    std::condition_variable wake;
    bool stopRequested = false;
    bool running = false;
    bool printersChanged = false;
    std::uint64_t configGeneration = 0;
    std::map<std::string, PrinterMapping> printers;
    std::string deviceToken;
    std::string deviceAuth;
    std::list<std::string> completedJobOrder;
    std::set<std::string> completedJobs;
    std::map<std::string, PendingJob> pendingJobs;
    std::set<std::string> activeJobs;
    std::deque<std::string> incomingQueue;
    bool credentialsRejected = false;
    bool jobUpdatesConnected = false;
    bool printersConfigured = false;
    bool apiConnected = false;
    std::string message;
    StatusCallback onStatus;
    JobResultCallback onJobResult;

    // MQTT client state. The runtime table and the client handle are worker-only; the
    // disconnection time and the count of accepted connections are written by the library's
    // network thread under the mutex.
    std::unique_ptr<MqttRuntime> mqttRuntime;
    struct mosquitto* mqttClient = nullptr;  // worker-only
    bool mqttTearingDown = false;            // disconnect reports are silent while set
    std::optional<std::chrono::steady_clock::time_point> mqttDisconnectedSince;  // empty while connected
    std::uint64_t mqttConnections = 0;       // connect acknowledgements accepted so far

    // ---- Unreachable printers (printer_backoff.cpp) ----------------------------------------
    // A printer whose delivery attempts for a job all ended with nothing sent is left alone
    // for a while: its jobs fail at once with that attempt's message instead of holding the
    // one worker, and every other printer, through its connect time-outs. The pause starts at
    // intervals.printerBackoff and doubles, up to intervals.printerBackoffMax, each time the
    // printer fails again; a delivery that reaches it, a change of its settings or a
    // successful test print ends it.
    struct PrinterBackoff {
        std::chrono::steady_clock::time_point until;
        std::chrono::milliseconds length{0};
        std::string message;  // what the last attempt said
    };
    // True, with the stored message, while the printer is paused.
    bool printerPaused(const std::string& printerId, std::string& message);
    // After a job's attempts all ended NotSent. Not marked when the printer's destination
    // changed while the attempts ran: the new settings deserve their own try.
    void markPrinterUnreachable(const PrinterMapping& attempted, const std::string& message);
    void clearPrinterBackoff(const std::string& printerId);
    void clearPrinterBackoffLocked(const std::string& printerId);  // caller holds mutex
    std::chrono::steady_clock::time_point backoffNow() const;
    std::map<std::string, PrinterBackoff> printerBackoffs;  // guarded by mutex, keyed by printer id
    // Test seam for the back-off's clock; empty: the monotonic clock. Set before use only.
    std::function<std::chrono::steady_clock::time_point()> backoffClock;
};

// Newest completed job ids kept in the state file; older ones are evicted.
inline constexpr std::size_t kMaxCompletedJobIds = 10'000;
inline constexpr std::size_t kMaxPendingJobs = 1000;
inline constexpr std::size_t kMaxIncomingQueue = 1000;

}  // namespace kestrova
