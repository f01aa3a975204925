// The service state file "printer-service.dat": protected JSON holding the device
// credentials, the printer mappings, the completed job ids and the durable job ledger.
// Every durable change is saved whole, under the service lock, and undone in memory when
// the save fails.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/protected_storage.h"
#include "service/json.h"
#include "service/printer_service.h"

namespace kestrova {

namespace {

// One bound serves both directions: loadState passes it to readWholeFile and checks the blob
// against it again, and saveState checks both the JSON text and the protected blob against it, so
// both sides use the same 16 MiB limit.
constexpr std::size_t kMaxStateFileBytes = 16u * 1024u * 1024u;

const char kDecryptFailed[] = "Printer settings could not be decrypted on this Windows account.";
// Assigned by loadState to every ledger entry stored as delivery_started. It replaces whatever
// error text that entry had.
const char kStoppedAfterDelivery[] =
    "The application stopped after print delivery began. The printer may have received the job; automatic "
    "reprinting is blocked to avoid a duplicate.";
// Given to a job that recordCompletion puts back into the ledger as uncertain when the save of its
// completion fails.
const char kCompletionNotSaved[] =
    "Print delivery returned success, but the completion record could not be saved. Verify the printer before "
    "retrying.";

// Overwrites text that held secrets before its memory is released.
void wipe(std::string& text)
{
    // The writes go through a volatile pointer so they are not dropped as dead stores before
    // clear().
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[i] = 0;
    }
    text.clear();
}

// This is the inverse of the stage names that loadState accepts. Fetch, and any value outside the
// enum, falls through to "fetch".
const char* stageText(JobStage stage)
{
    switch (stage) {
    case JobStage::Ready:
        return "ready";
    case JobStage::DeliveryStarted:
        return "delivery_started";
    case JobStage::Uncertain:
        return "uncertain";
    case JobStage::Fetch:
        break;
    }
    return "fetch";
}

// A JSON number text read as a base-10 integer: an optional sign and digits, nothing else.
// Magnitudes beyond any meaningful port or copy count saturate.
bool readInteger(const std::string& text, std::int64_t& value)
{
    // Once the magnitude reaches 10^12, further digits are still checked but not added, so the
    // value never overflows. The largest stored magnitude is (10^12 − 1)·10 + 9, below 10^13.
    // Examples: "42" gives 42, "-7" gives -7, a 30-digit string gives some value ≥ 10^12, and "",
    // "+", "1.5" or "1e3" give false.
    constexpr std::int64_t kLimit = 1'000'000'000'000;
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) {
        return false;
    }
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        if (magnitude < kLimit) {
            magnitude = magnitude * 10 + (c - '0');
        }
    }
    // The sign is applied only after all digits are read, so "-0" yields 0.
    value = negative ? -magnitude : magnitude;
    return true;
}

// One element of "printers"; false when the element must be skipped.
bool readPrinter(const JsonValue& element, PrinterMapping& mapping)
{
    mapping.id = jsonStringMember(element, "id");
    mapping.name = jsonStringMember(element, "name");
    mapping.apiKey = jsonStringMember(element, "apiKey");
    mapping.host = jsonStringMember(element, "host");
    mapping.transport =
        jsonStringMember(element, "transport") == "shared" ? PrinterTransport::Shared : PrinterTransport::Network;
    // Both conversions are the strict ones, so a sharedName that is not valid UTF-8 is read as an
    // empty queue name.
    mapping.sharedName = utf8ToUtf16(jsonStringMember(element, "sharedName"));

    const JsonValue* port = element.member("port");
    if (port != nullptr && port->type == JsonType::Number) {
        std::int64_t value = 0;
        if (!readInteger(port->text, value)) {
            return false;
        }
        mapping.port = static_cast<std::uint16_t>(value);
    }
    const JsonValue* copies = element.member("copies");
    if (copies != nullptr && copies->type == JsonType::Number) {
        std::int64_t value = 0;
        if (!readInteger(copies->text, value)) {
            return false;
        }
        // The copy count is clamped to 1..99. For example, 0 or -3 becomes 1, and 250 or a
        // saturated 10^12 becomes 99.
        mapping.copies = static_cast<std::int32_t>(value < 1 ? 1 : (value > 99 ? 99 : value));
    }
    // An element is kept only when its stored id is non-empty and equals the id that
    // printerIdFromApiKey derives from its stored key. A record whose key and id disagree is
    // dropped.
    return !mapping.id.empty() && mapping.id == PrinterService::printerIdFromApiKey(mapping.apiKey);
}

// Drops the oldest completed ids beyond the bound; returns them oldest first.
std::vector<std::string> trimCompleted(std::list<std::string>& order, std::set<std::string>& ids)
{
    std::vector<std::string> evicted;
    // New ids are pushed at the back, so the front is always the oldest. The evicted ids are
    // returned so that recordCompletion can put them back if its save fails.
    while (order.size() > kMaxCompletedJobIds) {
        ids.erase(order.front());
        evicted.push_back(std::move(order.front()));
        order.pop_front();
    }
    return evicted;
}

}  // namespace

// The caller must hold the mutex; saveState reads the members without locking. Completed ids are
// written oldest first, so a reload rebuilds the same eviction order. Each ledger stage is written
// as the text that loadState maps back.
std::string PrinterService::buildStateJson() const
{
    std::string json;
    json += "{\"deviceToken\":\"" + escapeJsonString(deviceToken) + "\"";
    json += ",\"deviceAuth\":\"" + escapeJsonString(deviceAuth) + "\"";

    json += ",\"printers\":[";
    bool first = true;
    for (const auto& [id, mapping] : printers) {
        if (!first) {
            json += ",";
        }
        first = false;
        json += "{\"id\":\"" + escapeJsonString(mapping.id) + "\"";
        json += ",\"name\":\"" + escapeJsonString(mapping.name) + "\"";
        json += ",\"apiKey\":\"" + escapeJsonString(mapping.apiKey) + "\"";
        json += ",\"transport\":\"";
        json += mapping.transport == PrinterTransport::Shared ? "shared" : "network";
        json += "\",\"host\":\"" + escapeJsonString(mapping.host) + "\"";
        json += ",\"port\":" + std::to_string(mapping.port);
        // utf16ToUtf8 returns an empty string for text with a lone surrogate, so such a queue name
        // is saved as empty.
        json += ",\"sharedName\":\"" + escapeJsonString(utf16ToUtf8(mapping.sharedName)) + "\"";
        json += ",\"copies\":" + std::to_string(mapping.copies) + "}";
    }

    json += "],\"completedJobs\":[";
    first = true;
    for (const auto& jobId : completedJobOrder) {
        if (!first) {
            json += ",";
        }
        first = false;
        json += "\"" + escapeJsonString(jobId) + "\"";
    }

    json += "],\"pendingJobs\":[";
    first = true;
    for (const auto& [jobId, job] : pendingJobs) {
        if (!first) {
            json += ",";
        }
        first = false;
        json += "{\"jobId\":\"" + escapeJsonString(jobId) + "\"";
        json += ",\"printerId\":\"" + escapeJsonString(job.printerId) + "\"";
        json += ",\"orderId\":\"" + escapeJsonString(job.orderId) + "\"";
        json += ",\"stage\":\"";
        json += stageText(job.stage);
        json += "\",\"error\":\"" + escapeJsonString(job.error) + "\"}";
    }
    json += "]}";
    return json;
}

bool PrinterService::saveState()
{
    // With no path, nothing is written. Callers treat the false result like any failed save and
    // roll back their change.
    if (stateFilePath.empty()) {
        return false;
    }
    std::string json = buildStateJson();
    if (json.empty() || json.size() > kMaxStateFileBytes) {  // cannot fit once protected either
        wipe(json);
        return false;
    }
    std::string blob;
    int code = 0;
    const bool protectedOk = protectData(json, u"Kestrova printer configuration", blob, code);
    // The plaintext is wiped whether or not protection succeeded, before any early return.
    wipe(json);
    // The bound that loading applies is the file's, the protected blob's, which is larger than
    // the text: a file the next start would refuse is never written.
    if (!protectedOk || blob.empty() || blob.size() > kMaxStateFileBytes) {
        wipe(blob);
        return false;
    }
    // The blob is wiped after the write attempt, whatever its result.
    const bool saved = replaceFileAtomically(utf16ToUtf8(stateFilePath), blob, code);
    wipe(blob);
    return saved;
}

// Returns true with nothing changed when the file does not exist, and returns false with no error
// text when no path is set. Loaded printers and ids are added into the existing maps; a later
// printer with the same id replaces an earlier one.
bool PrinterService::loadState(std::string& error)
{
    std::u16string path;
    {
        std::lock_guard lock(mutex);
        path = stateFilePath;
    }
    if (path.empty()) {
        return false;
    }

    // Reading and decryption happen before the lock is taken.
    std::string blob;
    bool notFound = false;
    int code = 0;
    // Every read failure except a missing file is reported with the decryption message.
    if (!readWholeFile(utf16ToUtf8(path), kMaxStateFileBytes, blob, notFound, code)) {
        if (notFound) {
            return true;  // first run: empty state
        }
        error = kDecryptFailed;
        return false;
    }
    if (blob.empty() || blob.size() > kMaxStateFileBytes) {
        error = kDecryptFailed;
        return false;
    }
    std::string plain;
    if (!unprotectData(blob, plain, code)) {
        error = kDecryptFailed;
        return false;
    }
    JsonValue root;
    const bool parsed = parseJson(plain, root);
    wipe(plain);
    if (!parsed || root.type != JsonType::Object) {
        error = "The protected printer settings file is invalid.";
        return false;
    }

    // The lock is taken only once the file is parsed, so other threads wait only for the copy into
    // members.
    std::lock_guard lock(mutex);
    deviceToken = jsonStringMember(root, "deviceToken");
    deviceAuth = jsonStringMember(root, "deviceAuth");

    if (const JsonValue* list = root.member("printers"); list != nullptr && list->type == JsonType::Array) {
        for (const JsonValue& element : list->items) {
            PrinterMapping mapping;
            if (readPrinter(element, mapping)) {
                printers[mapping.id] = mapping;
            }
        }
    }

    if (const JsonValue* list = root.member("completedJobs"); list != nullptr && list->type == JsonType::Array) {
        for (const JsonValue& element : list->items) {
            // A repeated id is kept once, so that evicting the oldest never drops an id
            // that the list still holds further on.
            if (element.type == JsonType::String && !element.text.empty() &&
                completedJobs.insert(element.text).second) {
                completedJobOrder.push_back(element.text);
            }
        }
    }

    // A missing ledger is accepted as empty. A ledger that is present but malformed stops the load
    // rather than dropping recovery records.
    if (const JsonValue* list = root.member("pendingJobs"); list != nullptr) {
        if (list->type != JsonType::Array) {
            error = "The durable pending-job ledger has an invalid format.";
            return false;
        }
        if (list->items.size() > kMaxPendingJobs) {
            error = "The durable pending-job ledger exceeds its supported limit; it was not loaded to avoid dropping "
                    "recovery records.";
            return false;
        }
        for (const JsonValue& element : list->items) {
            const std::string jobId = jsonStringMember(element, "jobId");
            PendingJob job;
            job.printerId = jsonStringMember(element, "printerId");
            job.orderId = jsonStringMember(element, "orderId");
            job.error = jsonStringMember(element, "error");
            const std::string stage = jsonStringMember(element, "stage");
            // The program ended after delivery began, so whether the printer got the job is
            // unknown. The entry becomes uncertain rather than ready.
            if (stage == "delivery_started") {
                job.stage = JobStage::Uncertain;
                job.error = kStoppedAfterDelivery;
            } else if (stage == "ready") {
                job.stage = JobStage::Ready;
            } else if (stage == "uncertain") {
                job.stage = JobStage::Uncertain;
            } else if (stage == "fetch") {
                job.stage = JobStage::Fetch;
            } else {
                error = "The durable pending-job ledger contains an unknown recovery state.";
                return false;
            }
            if (jobId.empty() || job.printerId.empty() || job.orderId.empty()) {
                error = "The durable pending-job ledger contains an invalid recovery record.";
                return false;
            }
            // This check comes before the duplicate check, so a repeated id that is also completed
            // is skipped without error.
            if (completedJobs.count(jobId) != 0) {
                continue;  // already printed: the completion wins
            }
            if (!pendingJobs.emplace(jobId, job).second) {
                error = "The durable pending-job ledger contains duplicate job identifiers.";
                return false;
            }
        }
    }

    // Trimmed only now, so that a ledger entry is still checked against every completed id
    // the file holds.
    trimCompleted(completedJobOrder, completedJobs);

    // This bumps the generation and marks the printers for the worker's registration pass, the
    // same way ensurePushDevice does when the token changes.
    ++configGeneration;
    printersChanged = true;
    return true;
}

// Returns false for an id that is not in the ledger. On a failed save the entry is restored, so
// memory keeps matching the file.
bool PrinterService::setJobStage(const std::string& jobId, JobStage stage, const std::string& error)
{
    std::lock_guard lock(mutex);
    auto found = pendingJobs.find(jobId);
    if (found == pendingJobs.end()) {
        return false;
    }
    const PendingJob previous = found->second;
    found->second.stage = stage;
    found->second.error = error;
    if (saveState()) {
        return true;
    }
    found->second = previous;
    return false;
}

bool PrinterService::recordCompletion(const std::string& jobId)
{
    std::lock_guard lock(mutex);
    auto found = pendingJobs.find(jobId);
    if (found == pendingJobs.end()) {
        return false;
    }
    const PendingJob previous = found->second;
    pendingJobs.erase(found);
    // inserted is false when the id is already completed; then neither the order list nor eviction
    // is touched.
    const bool inserted = completedJobs.insert(jobId).second;
    std::vector<std::string> evicted;
    if (inserted) {
        completedJobOrder.push_back(jobId);
        evicted = trimCompleted(completedJobOrder, completedJobs);
    }
    if (saveState()) {
        return true;
    }

    // The rollback undoes the insertion first, then pushes the evicted ids back at the front in
    // reverse. For example, evicted [a, b] is restored as a, b, followed by the rest.
    if (inserted) {
        completedJobs.erase(jobId);
        completedJobOrder.remove(jobId);
    }
    for (auto it = evicted.rbegin(); it != evicted.rend(); ++it) {
        completedJobs.insert(*it);
        completedJobOrder.push_front(*it);
    }
    // The job does not return to its previous stage. Delivery succeeded, so it is kept as
    // uncertain to block an automatic reprint that would duplicate the receipt.
    PendingJob restored;
    restored.printerId = previous.printerId;
    restored.orderId = previous.orderId;
    restored.stage = JobStage::Uncertain;
    restored.error = kCompletionNotSaved;
    pendingJobs[jobId] = restored;
    saveState();  // best effort; the recovery pass turns a stored delivery_started into uncertain anyway
    return false;
}

}  // namespace kestrova
