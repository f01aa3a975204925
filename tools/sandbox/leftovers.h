#pragma once
// Leftovers of an earlier sandbox run that did not end in order (killed, or its terminal
// closed): the sandbox process itself, its broker and scheduler, and the scheduler's
// directory. Each run writes them to a list in its state directory; the next run ends exactly
// those processes, recognised by process id and start time (so that a reused id is never
// hit), and removes the directories.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrova::sandbox {

struct RecordedProcess {
    pid_t pid = 0;
    unsigned long long startTime = 0;  // clock ticks since boot, field 22 of /proc/<pid>/stat
    std::string name;
};

struct RunRecord {
    std::vector<RecordedProcess> processes;
    std::vector<std::string> directories;
};

// 0 when the process does not exist.
unsigned long long processStartTime(pid_t pid);
// The processes whose parent is `parent`, as they are now.
std::vector<RecordedProcess> childProcesses(pid_t parent);
RecordedProcess thisProcess();

bool writeRunRecord(const std::string& path, const RunRecord& record);
RunRecord readRunRecord(const std::string& path);

// Ends every recorded process that still runs (SIGTERM, then SIGKILL after the grace time;
// a process that leads its own group is ended with its group) and removes the recorded
// directories. Returns a line per thing it cleaned up.
std::vector<std::string> endLeftovers(const RunRecord& record);

}  // namespace kestrova::sandbox
