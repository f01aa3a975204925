#pragma once
// A program the sandbox tests start and stop: its own environment, its output in a log file,
// SIGTERM then SIGKILL on stop (also from the destructor, so that a failing test leaves no
// process behind).

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kestrova::sandbox::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // environment: variables set or replaced over this process's own; an empty value removes one.
    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
               const std::string& logFile, std::string& error);
    // True while it runs (reaps it when it ended).
    bool running();
    // Waits for it to end by itself; the exit code, or -1 (killed, or not ended in time).
    int waitForExit(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after the grace time; returns whether it ended within the grace time.
    bool stop(std::chrono::milliseconds grace = std::chrono::seconds(20));
    pid_t pid() const { return child; }
    // The last lines of its log, for failure messages.
    std::string logTail(std::size_t lines = 40) const;

private:
    pid_t child = -1;
    int status = 0;
    std::string log;
};

// Runs a program to its end; its exit code, or -1.
int runProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
               const std::string& logFile, std::chrono::milliseconds timeout);

}  // namespace kestrova::sandbox::test
