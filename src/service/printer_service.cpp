// PrinterService as a whole: construction, the start and stop sequences, and the report
// operations through which the service reaches the user interface.

#include "service/printer_service.h"

#include <system_error>
#include <utility>

#include "platform/paths.h"
#include "service/http.h"
#include "service/json.h"
#include "service/mqtt_runtime.h"  // complete type for the destructor

namespace kestrova {

PrinterService::PrinterService() : PrinterService(compiledDeployment(), ServiceIntervals{}) {}

PrinterService::PrinterService(Deployment deployment, ServiceIntervals intervals)
    : deployment(std::move(deployment)), intervals(intervals)
{
}

PrinterService::~PrinterService()
{
    stop();
    unloadMqttRuntime();
}

void PrinterService::setCallbacks(StatusCallback status, JobResultCallback jobResult)
{
    std::lock_guard lock(mutex);
    onStatus = std::move(status);
    onJobResult = std::move(jobResult);
}

bool PrinterService::start(const std::u16string& dataDirectory, const std::u16string& runtimeDirectory,
                           std::string& error)
{
    {
        std::lock_guard lock(mutex);
        if (running) {
            return true;
        }
        if (dataDirectory.empty() || runtimeDirectory.empty()) {
            error = "The data directory and Mosquitto runtime directory are required.";
            return false;
        }
        int code = 0;
        if (!createDirectories(utf16ToUtf8(dataDirectory), code)) {
            error = "Could not create the printer-service data directory.";
            return false;
        }
        this->dataDirectory = dataDirectory;
        stateFilePath = joinPath(dataDirectory, u"printer-service.dat");
        this->runtimeDirectory = runtimeDirectory;

        // Loading adds to the collections, so a service started again after stop begins
        // from the file alone; otherwise every ledger entry would be a duplicate of itself.
        printers.clear();
        deviceToken.clear();
        deviceAuth.clear();
        completedJobOrder.clear();
        completedJobs.clear();
        pendingJobs.clear();
        activeJobs.clear();
        credentialsRejected = false;
    }

    if (!loadState(error)) {
        std::lock_guard lock(mutex);
        this->dataDirectory.clear();
        stateFilePath.clear();
        this->runtimeDirectory.clear();
        return false;
    }

    if (deployment.httpsUseRuntimeCa) {
        setHttpsCaBundle(joinPath(utf16ToUtf8(runtimeDirectory), "ca-certificates.crt"));
    }

    std::lock_guard lock(mutex);
    if (running) {
        return true;
    }
    stopRequested = false;
    running = true;
    try {
        worker = std::thread(&PrinterService::workerLoop, this);
    } catch (const std::system_error&) {
        running = false;
        error = "Could not start the native printer-service worker thread.";
        return false;
    }
    return true;
}

void PrinterService::stop()
{
    std::thread thread;
    {
        std::lock_guard lock(mutex);
        if (!running) {
            return;
        }
        stopRequested = true;
        // A callback running on the worker cannot join its own thread: it only asks the
        // worker to leave, and the owner's stop (or the destructor) joins it later.
        if (worker.get_id() != std::this_thread::get_id()) {
            thread = std::move(worker);
        }
    }
    wake.notify_all();

    if (!thread.joinable()) {
        return;
    }
    thread.join();

    std::lock_guard lock(mutex);
    stopRequested = false;
    running = false;
    incomingQueue.clear();
}

std::vector<std::string> PrinterService::printerIds()
{
    std::lock_guard lock(mutex);
    std::vector<std::string> ids;
    ids.reserve(printers.size());
    for (const auto& entry : printers) {
        ids.push_back(entry.first);
    }
    return ids;
}

void PrinterService::reportPrinterState(bool configured, bool apiOk)
{
    std::unique_lock lock(mutex);
    printersConfigured = configured;
    apiConnected = configured && apiOk;
    publishStatusLocked(lock);
}

void PrinterService::reportConnection(const std::string& message, bool connected)
{
    std::unique_lock lock(mutex);
    jobUpdatesConnected = connected;
    this->message = message;
    publishStatusLocked(lock);
}

void PrinterService::reportMessage(const std::string& message)
{
    bool connected = false;
    {
        std::lock_guard lock(mutex);
        connected = jobUpdatesConnected;
    }
    reportConnection(message, connected);
}

void PrinterService::reportJobResult(const JobResult& result)
{
    JobResultCallback callback;
    {
        std::lock_guard lock(mutex);
        callback = onJobResult;
    }
    if (callback) {
        callback(result);
    }
}

void PrinterService::publishStatusLocked(std::unique_lock<std::mutex>& lock)
{
    // The snapshot and the callable are taken together, and the callable runs without
    // the lock, so that it may call back into the service.
    Status status;
    status.jobUpdatesConnected = jobUpdatesConnected;
    status.printersConfigured = printersConfigured;
    status.apiConnected = apiConnected;
    status.message = message;
    StatusCallback callback = onStatus;
    lock.unlock();
    if (callback) {
        callback(status);
    }
}

}  // namespace kestrova
