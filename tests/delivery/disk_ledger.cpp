/*
 * Reads the service's state file from disk, decrypts it with unprotectData and parses the JSON
 * into a DiskLedger of completed ids and pending entries. stageOf then answers "completed" before
 * it looks at pending entries.
 */
#include "disk_ledger.h"

#include "platform/atomic_file.h"
#include "platform/protected_storage.h"
#include "service/json.h"

namespace kestrova::test {

std::string DiskLedger::stageOf(const std::string& jobId) const
{
    if (completed.count(jobId) != 0) return "completed";
    const auto found = pending.find(jobId);
    return found == pending.end() ? "absent" : found->second.stage;
}

DiskLedger readDiskLedger(const std::string& stateFilePath)
{
    DiskLedger ledger;
    std::string blob;
    bool notFound = false;
    int code = 0;
    // Any read failure leaves exists false, not only a missing file. Files over the 16 MiB read
    // limit are included.
    if (!readWholeFile(stateFilePath, 16 * 1024 * 1024, blob, notFound, code)) return ledger;
    ledger.exists = true;
    std::string plain;
    JsonValue root;
    // A file that exists but fails decryption or parsing, or is not a JSON object, is returned
    // with exists true and readable false.
    if (!unprotectData(blob, plain, code) || !parseJson(plain, root) || root.type != JsonType::Object) return ledger;
    ledger.readable = true;
    if (const JsonValue* completed = root.member("completedJobs"); completed != nullptr) {
        for (const JsonValue& id : completed->items) ledger.completed.insert(id.text);
    }
    if (const JsonValue* pending = root.member("pendingJobs"); pending != nullptr) {
        for (const JsonValue& entry : pending->items) {
            // If a jobId appears twice, the later entry overwrites the earlier one.
            ledger.pending[jsonStringMember(entry, "jobId")] =
                DiskEntry{jsonStringMember(entry, "stage"), jsonStringMember(entry, "error")};
        }
    }
    return ledger;
}

}  // namespace kestrova::test
