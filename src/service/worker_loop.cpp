// The service's worker thread: the start-up recovery pass over the job ledger, then turns of
// device check, printer registration, MQTT connect and job intake until stop is requested.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/printer_service.h"

namespace kestrova {

namespace {

using Clock = std::chrono::steady_clock;

const char kStoppedAfterDelivery[] =
    "The application stopped after print delivery began. The printer may have received the job; automatic "
    "reprinting is blocked to avoid a duplicate.";

}  // namespace

void PrinterService::recoverPendingJobs()
{
    // Uncertain jobs first, then the resumable ones; deliverJob reports an uncertain job as
    // blocked and carries a resumable one to its end.
    std::vector<std::string> uncertain;
    std::vector<std::string> resumable;
    {
        std::lock_guard lock(mutex);
        for (auto& [jobId, job] : pendingJobs) {
            if (job.stage == JobStage::Fetch || job.stage == JobStage::Ready) {
                resumable.push_back(jobId);
            } else if (job.stage == JobStage::DeliveryStarted || job.stage == JobStage::Uncertain) {
                job.stage = JobStage::Uncertain;
                if (job.error.empty()) {
                    job.error = kStoppedAfterDelivery;
                }
                uncertain.push_back(jobId);
            }
        }
        activeJobs.insert(resumable.begin(), resumable.end());
        if (!uncertain.empty()) {
            saveState();  // a failure is not reported here; the next start marks them again
        }
    }
    std::vector<std::string> jobs = std::move(uncertain);
    jobs.insert(jobs.end(), resumable.begin(), resumable.end());

    // Every resumable job may cost a fetch with retries and a printer time-out; a stop
    // requested meanwhile leaves the rest in the ledger for the next start.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        {
            std::lock_guard lock(mutex);
            if (stopRequested) {
                for (std::size_t j = i; j < jobs.size(); ++j) {
                    activeJobs.erase(jobs[j]);
                }
                break;
            }
        }
        deliverJob(jobs[i]);
    }
}

bool PrinterService::mqttClientNeedsReplacing(Clock::time_point now, MqttRecovery& recovery)
{
    std::optional<Clock::time_point> lostAt;
    std::uint64_t connections = 0;
    {
        std::lock_guard lock(mutex);
        lostAt = mqttDisconnectedSince;
        connections = mqttConnections;
    }
    if (connections != recovery.seenConnections) {
        // Connected at least once since the last look: a later loss starts from a short pause.
        recovery.seenConnections = connections;
        recovery.pause = intervals.mqttProbeFirst;
    }
    if (!lostAt) {
        recovery.lostAt.reset();
        recovery.answeredAt.reset();
        return false;
    }
    if (recovery.lostAt != lostAt) {
        recovery.lostAt = lostAt;
        recovery.answeredAt.reset();
        recovery.nextProbe = *lostAt + recovery.pause;
    }
    if (recovery.answeredAt) {
        if (now - *recovery.answeredAt < intervals.mqttSelfReconnectGrace) {
            return false;
        }
        // The broker answers but the client has not come back: replace it, and give the
        // next client a longer pause in case the broker answers without accepting anyone.
        recovery.pause = std::min(recovery.pause * 2, intervals.mqttProbeLongest);
        recovery.lostAt.reset();
        recovery.answeredAt.reset();
        return true;
    }
    if (now < recovery.nextProbe) {
        return false;
    }
    if (brokerPortAnswers()) {
        recovery.answeredAt = now;
    } else {
        recovery.pause = std::min(recovery.pause * 2, intervals.mqttProbeLongest);
        recovery.nextProbe = now + recovery.pause;
    }
    return false;
}

void PrinterService::workerLoop()
{
    recoverPendingJobs();

    Clock::time_point nextDeviceCheck = Clock::time_point::min();
    Clock::time_point nextRegistration = Clock::time_point::min();
    Clock::time_point nextMqttAttempt = Clock::time_point::min();
    std::uint64_t seenGeneration = 0;
    bool forceNewDevice = false;
    bool deviceReady = false;
    bool mqttStarted = false;
    MqttRecovery recovery(intervals.mqttProbeFirst);

    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopRequested) {
                break;
            }
        }
        const Clock::time_point now = Clock::now();

        // Device check: when due, and at once after the broker refused the credentials.
        bool rejected = false;
        {
            std::lock_guard lock(mutex);
            rejected = credentialsRejected;
            credentialsRejected = false;
        }
        if (rejected) {
            tearDownMqttClient();
            reportConnection("Print job service rejected MQTT authentication; refreshing device credentials.", false);
            forceNewDevice = true;
            mqttStarted = false;
        }
        if (rejected || now >= nextDeviceCheck) {
            std::string tokenBefore;
            {
                std::lock_guard lock(mutex);
                tokenBefore = deviceToken;
            }
            std::string error;
            deviceReady = ensurePushDevice(forceNewDevice, error);
            if (deviceReady) {
                std::string tokenAfter;
                {
                    std::lock_guard lock(mutex);
                    tokenAfter = deviceToken;
                }
                if (tokenAfter != tokenBefore) {
                    // The broker knows the client by its token: a new device needs a new client.
                    tearDownMqttClient();
                    mqttStarted = false;
                    nextMqttAttempt = now;
                }
                nextDeviceCheck = now + intervals.deviceRevalidation;
                forceNewDevice = false;
            } else {
                reportConnection(error, false);
                nextDeviceCheck = now + intervals.deviceCheckRetry;
            }
        }

        // Printer registration: when due, and at once after a change of the printer set.
        std::uint64_t generation = 0;
        bool changed = false;
        {
            std::lock_guard lock(mutex);
            generation = configGeneration;
            changed = printersChanged;
        }
        if (now >= nextRegistration || (generation != seenGeneration && changed)) {
            std::size_t count = 0;
            {
                std::lock_guard lock(mutex);
                count = printers.size();
            }
            std::string error;
            if (registerPrinters(error)) {
                reportPrinterState(count > 0, count > 0);
                nextRegistration = now + intervals.registrationInterval;
                if (count == 0) {
                    reportMessage("Add a printer and its Print API key in Printers.");
                }
            } else {
                reportPrinterState(count > 0, false);
                reportMessage(error);
                nextRegistration = now + intervals.registrationRetry;
            }
            seenGeneration = generation;
        }

        // MQTT: one client at a time, connected only with credentials that passed a check.
        bool haveToken = false;
        {
            std::lock_guard lock(mutex);
            haveToken = !deviceToken.empty();
        }
        // The library's network thread does not always recover on its own: after an abrupt loss
        // under TLS it exits for good. A client that stays disconnected although the broker
        // answers again is replaced by a new one through the normal connect step. The clock is
        // read afresh: the steps before may have waited on the network, and the library's grace
        // period must not shrink by that.
        if (mqttStarted && mqttClientNeedsReplacing(Clock::now(), recovery)) {
            tearDownMqttClient();
            mqttStarted = false;
            nextMqttAttempt = now;
        }
        if (!mqttStarted && deviceReady && !forceNewDevice && haveToken && now >= nextMqttAttempt) {
            std::uint64_t connectionsBefore = 0;
            {
                std::lock_guard lock(mutex);
                connectionsBefore = mqttConnections;
            }
            std::string error;
            if (connectMqtt(error)) {
                mqttStarted = true;
                // The network thread may have been accepted by the broker already; its
                // "Connected" is newer than this line and stays.
                std::unique_lock lock(mutex);
                if (mqttConnections == connectionsBefore) {
                    jobUpdatesConnected = false;
                    message = "Connecting to print job service";
                    publishStatusLocked(lock);
                }
            } else {
                reportConnection(error, false);
                nextMqttAttempt = now + intervals.mqttRetry;
            }
        }

        // Wait for work: a notification, a stop, a rejection or a new printer set, or the tick.
        std::string payload;
        {
            std::unique_lock lock(mutex);
            if (!incomingQueue.empty()) {
                payload = std::move(incomingQueue.front());
                incomingQueue.pop_front();
            } else {
                // A change already registered in this turn (same generation) is no reason to
                // wake; waiting on the bare flag would spin if it were left set.
                wake.wait_until(lock, Clock::now() + intervals.workerTick, [&] {
                    return stopRequested || credentialsRejected || !incomingQueue.empty() ||
                           (printersChanged && configGeneration != seenGeneration);
                });
                if (!incomingQueue.empty()) {
                    payload = std::move(incomingQueue.front());
                    incomingQueue.pop_front();
                }
                if (stopRequested) {
                    break;
                }
            }
        }
        if (!payload.empty()) {
            acceptJobMessage(payload);
        }
    }

    tearDownMqttClient();
    unloadMqttRuntime();
    reportConnection("Printer service stopped", false);
}

}  // namespace kestrova
