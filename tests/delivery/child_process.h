#pragma once
// A program run by a test as a child process, spoken to through its standard input and read
// line by line from its standard output. Its standard error goes to the test's.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::test {

class ChildProcess {
public:
    // Starts the program; running() tells whether it did.
    explicit ChildProcess(const std::vector<std::string>& arguments);
    // Kills the child if it still runs, and reaps it.
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running() const { return pid > 0; }
    // Writes one line (a line feed is appended); false when the child no longer reads.
    bool send(const std::string& line);
    // Waits for an output line for which match is true; returns it, or nothing at the deadline
    // or when the child closed its output first.
    bool waitForLine(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout,
                     std::string* found = nullptr);
    std::vector<std::string> lines() const;

    // SIGKILL, then reap.
    void kill();
    // Closes the child's input and waits for it to exit; returns its exit status, or -1 when it
    // did not exit by itself within the timeout (it is killed then).
    int waitForExit(std::chrono::milliseconds timeout);

private:
    void readOutput();
    void reap(int& status);

    pid_t pid = -1;
    int inputFd = -1;
    int outputFd = -1;
    std::thread reader;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<std::string> output;
    bool outputClosed = false;
};

}  // namespace kestrova::test
