#pragma once
// A program run by a test as a child process, spoken to through its standard input and read
// line by line from its standard output. Its standard error goes to the test's.
//
// The process and its pipes are the edition's (child_process_posix.cpp, child_process_win32.cpp);
// the lines read are kept here (child_process.cpp).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::test {

class ChildProcess {
public:
    // Starts the program (arguments[0] is its path); running() tells whether it did.
    explicit ChildProcess(const std::vector<std::string>& arguments);
    // Kills the child if it still runs, waits for it to be gone and releases its pipes.
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running() const;
    // Writes one line (a line feed is appended); false when the child no longer reads.
    bool send(const std::string& line);
    // Waits for an output line for which match is true; returns it, or nothing at the deadline
    // or when the child closed its output first.
    bool waitForLine(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout,
                     std::string* found = nullptr);
    std::vector<std::string> lines() const;

    // Ends the child at once, without letting it run another instruction of its own (SIGKILL
    // on Linux, TerminateProcess on Windows: what a power cut or a task-manager kill leaves
    // behind on disk), then waits for it to be gone.
    void kill();
    // Closes the child's input and waits for it to exit; returns its exit status, or -1 when it
    // did not exit by itself within the timeout (it is killed then).
    int waitForExit(std::chrono::milliseconds timeout);

private:
    // The edition's process and pipe handles.
    struct System;

    // Runs on the reader thread: reads the child's output until it is closed.
    void readOutput();
    // Called by readOutput with each piece read, and once at the end.
    void addOutput(const char* data, std::size_t size);
    void outputEnded();

    std::unique_ptr<System> system;
    std::thread reader;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::string pending;  // the start of a line not yet ended (reader thread only)
    std::vector<std::string> output;
    bool outputClosed = false;
};

}  // namespace kestrova::test
