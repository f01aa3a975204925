/*
 * Finds and ends the processes and directories an earlier sandbox run left behind. Identity comes
 * from /proc/<pid>/stat: the parent pid, the start time and the name. A process only counts as the
 * same one when its current start time equals the recorded one. The run record is a text file of
 * "process pid start name" and "directory path" lines. It is written to a temporary file and
 * renamed into place, and read back leniently. endLeftovers first signals processes, checking
 * identity again before each wait, and then removes only directories under the scheduler prefix.
 */
#include "leftovers.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrova::sandbox {

namespace {

// Used once for the wait after SIGTERM and again after SIGKILL, so one process can hold things up
// for up to 16 seconds.
constexpr auto kGraceTime = std::chrono::seconds(8);
constexpr const char* kSchedulerDirectoryPrefix = "/tmp/kestrova-cups-";

struct ProcStat {
    pid_t parent = 0;
    unsigned long long startTime = 0;
    std::string name;
};

// Returns false when the file is missing or malformed, or the start time is zero, so callers treat
// all of these as "no such process". With "42 (a (b)) S 1 …", rfind finds the last parenthesis, so
// the name is "a (b)"; close + 2 skips ") ".
bool readStat(pid_t pid, ProcStat& stat)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return false;
    // The name is in parentheses and may hold spaces or parentheses itself.
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    stat.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // Fields from 3 on: state, ppid, ..., starttime is field 22.
    for (int index = 3; index <= 22 && rest >> field; ++index) {
        if (index == 4) stat.parent = static_cast<pid_t>(std::atol(field.c_str()));
        if (index == 22) stat.startTime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return stat.startTime != 0;
}

bool stillTheSame(const RecordedProcess& process)
{
    // A dead process reads as start time 0, and a reused pid has a different start time, so both
    // count as gone.
    return process.pid > 0 && processStartTime(process.pid) == process.startTime;
}

// Polls every 20 ms. It returns true once the process is gone or turns out to be our own child,
// and false only when the deadline passes while it still runs.
bool waitUntilGone(const RecordedProcess& process, std::chrono::steady_clock::duration timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (stillTheSame(process)) {
        // A child of ours stays until reaped; the earlier run's processes are not ours.
        ProcStat stat;
        if (readStat(process.pid, stat) && stat.parent == ::getpid()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void sendSignal(const RecordedProcess& process, int number)
{
    // The group is signalled only when the process leads its own group and that group is not ours,
    // so the sandbox never signals its own group; a negative pid makes kill address the whole
    // group.
    const bool leadsGroup = ::getpgid(process.pid) == process.pid && process.pid != ::getpgrp();
    ::kill(leadsGroup ? -process.pid : process.pid, number);
}

}  // namespace

unsigned long long processStartTime(pid_t pid)
{
    ProcStat stat;
    return readStat(pid, stat) ? stat.startTime : 0;
}

std::vector<RecordedProcess> childProcesses(pid_t parent)
{
    std::vector<RecordedProcess> children;
    // Entries that are not numbers parse to 0 and are skipped by the pid > 0 test.
    DIR* directory = ::opendir("/proc");
    if (directory == nullptr) return children;
    while (const dirent* entry = ::readdir(directory)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        ProcStat stat;
        if (pid > 0 && readStat(pid, stat) && stat.parent == parent) {
            children.push_back(RecordedProcess{pid, stat.startTime, stat.name});
        }
    }
    ::closedir(directory);
    return children;
}

RecordedProcess thisProcess()
{
    const pid_t pid = ::getpid();
    ProcStat stat;
    // If the stat file cannot be read, the record carries start time 0 and an empty name.
    readStat(pid, stat);
    return RecordedProcess{pid, stat.startTime, stat.name};
}

bool writeRunRecord(const std::string& path, const RunRecord& record)
{
    // The rename replaces the old record in one step on the same filesystem, so a reader sees
    // either the old list or the whole new one.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const RecordedProcess& process : record.processes) {
            out << "process " << process.pid << " " << process.startTime << " " << process.name << "\n";
        }
        for (const std::string& directory : record.directories) out << "directory " << directory << "\n";
        if (!out) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// A missing file yields an empty record. A name is the rest of its line, so spaces survive.
// Process lines with a zero pid or start time are dropped.
RunRecord readRunRecord(const std::string& path)
{
    RunRecord record;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "process") {
            RecordedProcess process;
            fields >> process.pid >> process.startTime;
            std::getline(fields >> std::ws, process.name);
            if (process.pid > 0 && process.startTime > 0) record.processes.push_back(process);
        } else if (kind == "directory") {
            std::string directory;
            std::getline(fields >> std::ws, directory);
            if (!directory.empty()) record.directories.push_back(directory);
        }
    }
    return record;
}

std::vector<std::string> endLeftovers(const RunRecord& record)
{
    std::vector<std::string> report;
    // The earlier sandbox first: given the chance, it stops its own broker and scheduler.
    for (const RecordedProcess& process : record.processes) {
        // Skips this process and any whose pid is gone or now belongs to another process.
        if (process.pid == ::getpid() || !stillTheSame(process)) continue;
        sendSignal(process, SIGTERM);
        if (!waitUntilGone(process, kGraceTime)) {
            sendSignal(process, SIGKILL);
            waitUntilGone(process, kGraceTime);
        }
        report.push_back("ended leftover " + process.name + " (pid " + std::to_string(process.pid) + ")");
    }
    for (const std::string& directory : record.directories) {
        // Only what the sandbox makes: the private scheduler's directories.
        if (directory.rfind(kSchedulerDirectoryPrefix, 0) != 0 || directory.find("..") != std::string::npos) continue;
        // The error_code overloads keep filesystem failures from throwing, so cleanup of the
        // remaining entries goes on.
        std::error_code ignored;
        if (std::filesystem::exists(directory, ignored)) {
            std::filesystem::remove_all(directory, ignored);
            report.push_back("removed leftover " + directory);
        }
    }
    return report;
}

}  // namespace kestrova::sandbox
