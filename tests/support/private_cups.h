#pragma once
// A private CUPS scheduler for tests and the sandbox, beside (or without) the system's one.
//
// start() writes a configuration into a fresh directory /tmp/kestrova-cups-XXXXXX (every
// directory on that path must be traversable, because the backends run as "lp"), starts
// `cupsd -f` on its own loopback port and waits until `lpstat -r` reports it running. Queues
// are RAW queues (no driver) whose device is a socket, typically a VirtualPrinter:
//
//   PrivateCups cups;
//   VirtualPrinter printer;
//   std::string error;
//   if (!cups.start(error) || !cups.addRawQueue("receipts", printer.port(), error)) ...;
//   cups.useForThisProcess();   // CUPS_SERVER for every libcups client of this process
//
// Jobs fail instead of being retried forever (ErrorPolicy abort-job, connect time-out 5 s).
// The destructor stops the scheduler (SIGTERM, then SIGKILL if it does not end) and removes
// the directory.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

class PrivateCups {
public:
    // One job as the scheduler lists it.
    struct Job {
        int id = 0;
        std::string queue;
        int state = 0;  // IPP job-state: 3 pending, 4 held, 5 processing, 6 stopped, 7 canceled,
                        // 8 aborted, 9 completed
        std::string title;
    };

    PrivateCups();
    ~PrivateCups();

    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    // Extra cupsd.conf directives (for example "MaxRequestSize 64k"), used from the next start.
    void setExtraDirectives(std::string directives) { extraDirectives = std::move(directives); }

    // Listen on this loopback port from the next start (the sandbox's fixed port); 0, the
    // default, picks a free one.
    void setPort(std::uint16_t port) { fixedPort = port; }

    bool start(std::string& error);
    // SIGTERM and wait (SIGKILL after a few seconds); the directory stays until destruction.
    void stop();
    bool running() const { return pid > 0; }
    // Stops (SIGSTOP) or resumes (SIGCONT) the scheduler: while frozen it still completes
    // connections (the system does that) but answers nothing, like a scheduler that has hung.
    bool setFrozen(bool frozen);

    std::uint16_t port() const { return listenPort; }
    // "127.0.0.1:PORT", the value for CUPS_SERVER or cupsSetServer().
    std::string server() const;
    const std::string& directory() const { return root; }
    // The scheduler's error log (where a failed job says why).
    std::string errorLog() const;

    // A RAW queue named `queue` printing to socket://127.0.0.1:printerPort, enabled and
    // accepting jobs.
    bool addRawQueue(const std::string& queue, std::uint16_t printerPort, std::string& error);
    bool addQueue(const std::string& queue, const std::string& deviceUri, std::string& error);
    // cupsaccept / cupsreject: a queue that rejects jobs refuses to create them.
    bool setAccepting(const std::string& queue, bool accepting, std::string& error);

    // Points this process's libcups clients at this scheduler: sets CUPS_SERVER and resets the
    // calling thread's cached server choice.
    void useForThisProcess() const;

    // Jobs of `queue` ("" for every queue); activeOnly lists pending, held, processing and
    // stopped jobs only. ok is false when the scheduler could not be asked.
    std::vector<Job> jobs(const std::string& queue, bool activeOnly, bool* ok = nullptr) const;
    // Waits until `queue` has no active job.
    bool waitForIdle(const std::string& queue, std::chrono::milliseconds timeout) const;

private:
    bool writeConfiguration(std::string& error);
    bool waitUntilRunning(std::string& error);

    std::string root;
    std::string extraDirectives;
    std::uint16_t listenPort = 0;
    std::uint16_t fixedPort = 0;
    pid_t pid = -1;

    // The Windows edition's tests under Wine: the scheduler runs in the native peer host and
    // this object only drives it (private_cups_remote.cpp).
    struct Remote;
    std::shared_ptr<Remote> remote;
};

}  // namespace kestrova::test
