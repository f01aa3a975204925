#pragma once
// Test access to the print service's intake, delivery and ledger, shared by the delivery
// suites, the crash-safety child program and the delivery benchmark. One definition per
// executable: include this header, never define the class elsewhere in the same program.

#include <mosquitto.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "service/json.h"
#include "service/printer_service.h"

namespace kestrova {

class PrinterServiceTestAccess {
public:
    // Points a service that is not started at a data directory the way start() does, without
    // loading anything or starting the worker: intake and delivery then run on the caller's thread.
    static void useDataDirectory(PrinterService& service, const std::string& directory)
    {
        std::lock_guard lock(service.mutex);
        service.dataDirectory = utf8ToUtf16(directory);
        service.stateFilePath = service.dataDirectory + u"/printer-service.dat";
    }

    static bool loadState(PrinterService& service, std::string& error) { return service.loadState(error); }

    // What the MQTT library's network thread does with one message.
    static void notify(PrinterService& service, const std::string& payload)
    {
        mosquitto_message message{};
        message.payload = const_cast<char*>(payload.data());
        message.payloadlen = static_cast<int>(payload.size());
        PrinterService::onMqttMessage(nullptr, &service, &message);
    }

    static void accept(PrinterService& service, const std::string& payload) { service.acceptJobMessage(payload); }

    // Starts delivery the way the recovery pass does: marked active first.
    static void deliver(PrinterService& service, const std::string& jobId)
    {
        {
            std::lock_guard lock(service.mutex);
            service.activeJobs.insert(jobId);
        }
        service.deliverJob(jobId);
    }

    static void markActive(PrinterService& service, const std::string& jobId)
    {
        std::lock_guard lock(service.mutex);
        service.activeJobs.insert(jobId);
    }

    // Adds ledger entries and completed ids and saves once; false when the save failed.
    static bool putLedger(PrinterService& service, const std::map<std::string, PendingJob>& entries,
                          const std::set<std::string>& completed = {})
    {
        std::lock_guard lock(service.mutex);
        for (const auto& [jobId, entry] : entries) service.pendingJobs[jobId] = entry;
        for (const std::string& jobId : completed) {
            if (service.completedJobs.insert(jobId).second) service.completedJobOrder.push_back(jobId);
        }
        return service.saveState();
    }

    // One durable save of the whole state, as every ledger change makes.
    static bool saveState(PrinterService& service)
    {
        std::lock_guard lock(service.mutex);
        return service.saveState();
    }

    // Changes a mapping's copy count in memory only (the configuration refuses counts outside
    // 1..99, the delivery pipeline must cope with them anyway).
    static void setCopies(PrinterService& service, const std::string& printerId, std::int32_t copies)
    {
        std::lock_guard lock(service.mutex);
        service.printers.at(printerId).copies = copies;
    }

    static std::map<std::string, PendingJob> pendingJobs(PrinterService& service)
    {
        std::lock_guard lock(service.mutex);
        return service.pendingJobs;
    }

    static std::set<std::string> completedJobs(PrinterService& service)
    {
        std::lock_guard lock(service.mutex);
        return service.completedJobs;
    }

    static std::set<std::string> activeJobs(PrinterService& service)
    {
        std::lock_guard lock(service.mutex);
        return service.activeJobs;
    }

    static std::size_t queuedPayloads(PrinterService& service)
    {
        std::lock_guard lock(service.mutex);
        return service.incomingQueue.size();
    }

    // Replaces the clock that times an unreachable printer's pause (before any job runs).
    static void setBackoffClock(PrinterService& service, std::function<std::chrono::steady_clock::time_point()> clock)
    {
        std::lock_guard lock(service.mutex);
        service.backoffClock = std::move(clock);
    }

    // What the worker does with every waiting payload, oldest first.
    static void acceptQueued(PrinterService& service)
    {
        for (;;) {
            std::string payload;
            {
                std::lock_guard lock(service.mutex);
                if (service.incomingQueue.empty()) return;
                payload = std::move(service.incomingQueue.front());
                service.incomingQueue.pop_front();
            }
            service.acceptJobMessage(payload);
        }
    }

    // For a hook that runs inside a state-file save (the saving thread holds the service lock
    // already): the ledger as it is about to be written. Never call it anywhere else.
    static const std::map<std::string, PendingJob>& pendingJobsWhileSaving(const PrinterService& service)
    {
        return service.pendingJobs;
    }
    static const std::set<std::string>& completedJobsWhileSaving(const PrinterService& service)
    {
        return service.completedJobs;
    }
};

}  // namespace kestrova
