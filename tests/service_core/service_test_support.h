/*
 * Gives the service core tests a fresh temporary data area per test, with its own XDG folders, its
 * own protection key and no atomic-write faults, and removes it again in TearDown.
 * PrinterServiceTestAccess reaches the service's private members and methods. attach uses it to
 * point a service that is not started at the test's state file, so configuration and saves can run
 * without a worker. Reports records the status and job-result callbacks under its own mutex and
 * lets a test wait on a predicate with a deadline. The free helpers build printer configs and
 * ledger JSON, read and write raw file bytes, and protect or unprotect state text.
 */
#pragma once
// Shared pieces of the service core tests: a throwaway data area with its own protection
// key, a reach into the service's private state, and a recorder for the two callbacks.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/protected_storage.h"
#include "service/printer_service.h"
#include "unreachable_deployment.h"

namespace kestrova {

// The tests' view of the service's private members. Accessors that return references are
// used either with mutex() held or while no worker runs.
class PrinterServiceTestAccess {
public:
    // Holds a reference, so the service must outlive the accessor; the tests make one per service
    // on the stack.
    explicit PrinterServiceTestAccess(PrinterService& service) : service(service) {}

    std::mutex& mutex() { return service.mutex; }
    std::condition_variable& wake() { return service.wake; }
    std::u16string& stateFilePath() { return service.stateFilePath; }
    std::u16string& dataDirectory() { return service.dataDirectory; }
    std::u16string& runtimeDirectory() { return service.runtimeDirectory; }
    std::map<std::string, PrinterMapping>& printers() { return service.printers; }
    std::string& deviceToken() { return service.deviceToken; }
    std::string& deviceAuth() { return service.deviceAuth; }
    std::list<std::string>& completedJobOrder() { return service.completedJobOrder; }
    std::set<std::string>& completedJobs() { return service.completedJobs; }
    std::map<std::string, PendingJob>& pendingJobs() { return service.pendingJobs; }
    std::set<std::string>& activeJobs() { return service.activeJobs; }
    std::deque<std::string>& incomingQueue() { return service.incomingQueue; }
    std::uint64_t& configGeneration() { return service.configGeneration; }
    bool& printersChanged() { return service.printersChanged; }
    bool& credentialsRejected() { return service.credentialsRejected; }
    bool& running() { return service.running; }

    bool loadState(std::string& error) { return service.loadState(error); }
    // Takes the service mutex around the call, and std::mutex is not recursive, so a caller must
    // not already hold mutex() here; the same goes for buildStateJson.
    bool saveState()
    {
        std::lock_guard lock(service.mutex);
        return service.saveState();
    }
    std::string buildStateJson()
    {
        std::lock_guard lock(service.mutex);
        return service.buildStateJson();
    }
    // Unlike saveState, these two forward without locking, and the tests call them without holding
    // mutex().
    bool setJobStage(const std::string& jobId, JobStage stage, const std::string& error)
    {
        return service.setJobStage(jobId, stage, error);
    }
    bool recordCompletion(const std::string& jobId) { return service.recordCompletion(jobId); }

private:
    PrinterService& service;
};

}  // namespace kestrova

namespace kestrova::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Intervals long enough that only a wake-up can make the worker act within a test.
inline ServiceIntervals sleepyIntervals()
{
    ServiceIntervals i;
    i.workerTick = 1h;
    i.deviceCheckRetry = 1h;
    i.deviceRevalidation = 1h;
    i.registrationInterval = 1h;
    i.registrationRetry = 1h;
    i.mqttRetry = 1h;
    i.mqttProbeFirst = 1h;
    i.mqttProbeLongest = 1h;
    i.mqttSelfReconnectGrace = 1h;
    // Only the delivery pauses stay short, so a delivery that a test triggers is not held up.
    i.deliveryPause1 = 1ms;
    i.deliveryPause2 = 1ms;
    return i;
}

inline std::string readBytes(const fs::path& path)
{
    // Reads the whole file in binary mode; a file that does not open gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const fs::path& path, const std::string& bytes)
{
    // Truncates first, so the file ends up holding exactly these bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string protect(const std::string& json)
{
    std::string blob;
    int code = 0;
    // A failed protection counts as a test failure and reports the platform code.
    EXPECT_TRUE(protectData(json, u"Kestrova printer configuration", blob, code)) << code;
    return blob;
}

inline std::string unprotect(const std::string& blob)
{
    std::string plain;
    int code = 0;
    // A failed unprotection counts as a test failure, reports its code and returns whatever plain
    // holds.
    EXPECT_TRUE(unprotectData(blob, plain, code)) << code;
    return plain;
}

inline std::u16string u16(const fs::path& path) { return path.u16string(); }

// A fresh data area per test: its own XDG folders and protection key, no write faults.
class ServiceCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable
        // string passed through data().
        std::string pattern = (fs::temp_directory_path() / "kestrova-service-core-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // Redirecting the XDG folders keeps whatever the service resolves through them inside this
        // test's root.
        setenv("XDG_DATA_HOME", (root / "xdg-data").string().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "xdg-config").string().c_str(), 1);
        setProtectionKeyFile((root / "protection.key").string());
        // Clearing the fault hook stops a failure set by an earlier test from carrying into this
        // one.
        setAtomicWriteFaultHook({});
        dataDir = root / "data";
        runtimeDir = root / "print-runtime";
        statePath = dataDir / "printer-service.dat";
    }

    void TearDown() override
    {
        setAtomicWriteFaultHook({});
        // The hook and the key file setting are reset before the folder goes, and remove_all
        // errors are ignored so cleanup cannot fail the test.
        setProtectionKeyFile("");
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Points a service that is not started at this test's state file, as start would.
    void attach(PrinterService& service)
    {
        fs::create_directories(dataDir);
        PrinterServiceTestAccess access(service);
        std::lock_guard lock(access.mutex());
        // Setting only the state file path is enough for configurePrinter and saves to go ahead.
        access.stateFilePath() = u16(statePath);
    }

    // Decrypts the state file so tests can compare its JSON text.
    std::string stateJson() { return unprotect(readBytes(statePath)); }

    fs::path root;
    fs::path dataDir;
    fs::path runtimeDir;
    fs::path statePath;
};

// Records what the two callbacks deliver; tests wait on it with a deadline.
class Reports {
public:
    using Statuses = std::vector<PrinterService::Status>;
    using Results = std::vector<PrinterService::JobResult>;

    void install(PrinterService& service)
    {
        // The callbacks capture this, so the recorder must outlive the service's use of them.
        service.setCallbacks([this](const PrinterService::Status& s) { addStatus(s); },
                             [this](const PrinterService::JobResult& r) { addResult(r); });
    }

    void addStatus(const PrinterService::Status& status)
    {
        {
            std::lock_guard lock(mutex);
            statuses.push_back(status);
        }
        // Notifies after releasing the lock, so woken waiters do not block at once on the mutex.
        changed.notify_all();
    }

    void addResult(const PrinterService::JobResult& result)
    {
        {
            std::lock_guard lock(mutex);
            results.push_back(result);
        }
        changed.notify_all();
    }

    bool waitFor(const std::function<bool(const Statuses&, const Results&)>& condition,
                 std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock lock(mutex);
        // The predicate runs under the lock on the recorded lists; false means the deadline passed
        // with the condition still unmet.
        return changed.wait_for(lock, timeout, [&] { return condition(statuses, results); });
    }

    Statuses statusList()
    {
        std::lock_guard lock(mutex);
        // Returns a copy taken under the lock, so later callbacks do not change what the test
        // reads.
        return statuses;
    }

    Results resultList()
    {
        std::lock_guard lock(mutex);
        return results;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    Statuses statuses;
    Results results;
};

inline const char kStoppedAfterDelivery[] =
    "The application stopped after print delivery began. The printer may have received the job; automatic "
    "reprinting is blocked to avoid a duplicate.";

inline std::size_t countMessage(const Reports::Statuses& statuses, const std::string& message)
{
    // Counts exact matches only, so a message with any extra text is not counted.
    return static_cast<std::size_t>(std::count_if(statuses.begin(), statuses.end(),
                                                  [&](const PrinterService::Status& s) { return s.message == message; }));
}

// Suites that start the service with its worker.
class RunningServiceTest : public ServiceCoreTest {
protected:
    bool startService(PrinterService& service, std::string& error)
    {
        // Starts the service on this test's data and runtime folders.
        return service.start(u16(dataDir), u16(runtimeDir), error);
    }

    // The first turn reports the failed device check and the failed registration pass;
    // after that the worker has nothing to do until it is woken.
    static bool firstTurnDone(const Reports::Statuses& s, const Reports::Results&) { return s.size() >= 3; }
};

inline PrinterConfig networkPrinter(const std::string& apiKey, const std::string& host = "192.0.2.10",
                                    std::uint16_t port = 9100, std::int32_t copies = 1)
{
    PrinterConfig c;
    // The name is derived from the key, so tests can assert it back, e.g. "Printer k|B".
    c.name = "Printer " + apiKey;
    c.apiKey = apiKey;
    c.transport = PrinterTransport::Network;
    c.host = host;
    c.port = port;
    c.copies = copies;
    return c;
}

inline std::string ledgerEntry(const std::string& jobId, const std::string& printerId, const std::string& orderId,
                               const std::string& stage, const std::string& error = "")
{
    // Concatenates without escaping, so the values must hold no character that JSON would escape;
    // the result matches one pendingJobs entry as the service saves it.
    return "{\"jobId\":\"" + jobId + "\",\"printerId\":\"" + printerId + "\",\"orderId\":\"" + orderId +
           "\",\"stage\":\"" + stage + "\",\"error\":\"" + error + "\"}";
}

}  // namespace kestrova::test
