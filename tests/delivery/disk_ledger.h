#pragma once
// Reads the service's state file straight from disk (decrypting it for the current user), to
// see what a crash or a restart would find: the durable ledger, not the in-memory one.

#include <map>
#include <set>
#include <string>

namespace kestrova::test {

struct DiskEntry {
    std::string stage;  // as stored: "fetch", "ready", "delivery_started", "uncertain"
    std::string error;
};

struct DiskLedger {
    bool exists = false;    // the file is there
    bool readable = false;  // it decrypted and parsed as the service's JSON object
    std::map<std::string, DiskEntry> pending;
    std::set<std::string> completed;

    // "absent", "completed", or the stored stage of the job.
    std::string stageOf(const std::string& jobId) const;
};

DiskLedger readDiskLedger(const std::string& stateFilePath);

}  // namespace kestrova::test
