// kestrova-sandbox: the outside world of the print service on this machine's loopback.
//
//   kestrova-sandbox [--state-dir DIR] [--certificates DIR] [--no-auto] [--auto-interval SECONDS]
//
// Runs in the foreground until SIGINT, SIGTERM or SIGHUP. Leftovers of an earlier run in the
// same state directory (a killed sandbox, its broker or scheduler) are ended first. While it
// runs, DIR/ready holds the dashboard's address.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "leftovers.h"
#include "sandbox.h"

namespace {

using kestrova::sandbox::logLine;

// Self-pipe: the handler only writes a byte, and the main loop polls the read end. Non-blocking
// ends keep the handler from ever stalling, and a lost extra byte does no harm because one byte is
// enough.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

bool installSignalHandlers()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // The three signals share one handler with an empty mask and sa_flags zero.
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        if (::sigaction(number, &action, nullptr) != 0) return false;
    }
    return true;
}

void usage()
{
    std::cout << "usage: kestrova-sandbox [--state-dir DIR] [--certificates DIR] [--no-auto] "
                 "[--auto-interval SECONDS]\n"
                 "  --state-dir DIR        where the sandbox keeps its run files (default "
              << KESTROVA_SANDBOX_STATE_DIR
              << ")\n"
                 "  --certificates DIR     ca.pem, server.pem and server.key to serve with (default "
              << KESTROVA_SANDBOX_CERTIFICATES
              << ")\n"
                 "  --no-auto              raise orders only when asked (dashboard button or POST /api/orders)\n"
                 "  --auto-interval N      seconds between automatic orders (default 15)\n";
}

// Ends what an earlier run left behind, then takes the state directory's lock. The lock
// file is held for the whole run; the kernel lets go of it however the process ends.
bool claimStateDirectory(const std::string& directory, int& lockFd)
{
    // An existing directory is fine; only other mkdir failures stop the run.
    if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
        std::cerr << "kestrova-sandbox: cannot create " << directory << ": " << std::strerror(errno) << "\n";
        return false;
    }
    const std::string record = directory + "/run-record";
    // Leftovers are ended before the lock is taken because a killed-but-running earlier sandbox
    // may still hold it, and ending it releases the lock.
    for (const std::string& line : kestrova::sandbox::endLeftovers(kestrova::sandbox::readRunRecord(record))) {
        logLine(line);
    }
    lockFd = ::open((directory + "/sandbox.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0) {
        std::cerr << "kestrova-sandbox: cannot open the lock in " << directory << ": " << std::strerror(errno) << "\n";
        return false;
    }
    // Retries for up to 20 seconds at 100 ms steps, giving a process that is just dying time to
    // release the lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::cerr << "kestrova-sandbox: another sandbox holds " << directory << "/sandbox.lock\n";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::unlink(record.c_str());
    // A killed run leaves its ready mark behind; this run writes its own once it serves.
    ::unlink((directory + "/ready").c_str());
    // The old run record was deleted once the lock was held, so a later claim does not act on
    // those processes again.
    return true;
}

bool parseArguments(int argc, char** argv, kestrova::sandbox::SandboxSettings& settings)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last falls through to usage. Unknown arguments
        // also print usage and fail. A repeated option keeps its last value.
        const bool hasValue = i + 1 < argc;
        if (arg == "--state-dir" && hasValue) {
            settings.stateDirectory = argv[++i];
        } else if (arg == "--certificates" && hasValue) {
            settings.certificateDirectory = argv[++i];
        } else if (arg == "--no-auto") {
            settings.automaticOrders = false;
        } else if (arg == "--auto-interval" && hasValue) {
            settings.automaticIntervalSeconds = std::atoi(argv[++i]);
            // atoi gives 0 for text that is not a number, so such input fails this check too.
            if (settings.automaticIntervalSeconds < 2) {
                std::cerr << "kestrova-sandbox: --auto-interval needs at least 2 seconds\n";
                return false;
            }
        } else {
            usage();
            return false;
        }
    }
    // Rejects both a build with no default and an explicit empty --certificates.
    if (settings.certificateDirectory.empty()) {
        std::cerr << "kestrova-sandbox: this build has no sandbox certificates; give --certificates DIR\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    kestrova::sandbox::SandboxSettings settings;
    settings.stateDirectory = KESTROVA_SANDBOX_STATE_DIR;
    settings.certificateDirectory = KESTROVA_SANDBOX_CERTIFICATES;
    settings.platformPort = KESTROVA_SANDBOX_PLATFORM_PORT;
    settings.pushPort = KESTROVA_SANDBOX_PUSH_PORT;
    settings.adminPort = KESTROVA_SANDBOX_ADMIN_PORT;
    settings.brokerPort = KESTROVA_SANDBOX_BROKER_PORT;
    settings.dashboardPort = KESTROVA_SANDBOX_DASHBOARD_PORT;
    settings.cupsPort = KESTROVA_SANDBOX_CUPS_PORT;
    settings.rawPrinterPort = KESTROVA_SANDBOX_RAW_PRINTER_PORT;
    // Help is only recognised as the sole argument; anywhere else it reaches parseArguments and
    // exits with 2.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage();
        return 0;
    }
    if (!parseArguments(argc, argv, settings)) return 2;
    // The handlers are installed before the state directory is claimed, so a signal during the
    // lock wait is kept in the pipe and ends the main loop at its first poll.
    if (!installSignalHandlers()) {
        std::cerr << "kestrova-sandbox: cannot install the signal handlers\n";
        return 1;
    }
    int lockFd = -1;
    if (!claimStateDirectory(settings.stateDirectory, lockFd)) return 1;

    const std::string readyFile = settings.stateDirectory + "/ready";
    int status = 0;
    {
        kestrova::sandbox::Sandbox sandbox(settings);
        std::string error;
        if (!sandbox.start(error)) {
            std::cerr << "kestrova-sandbox: " << error << "\n";
            status = 1;
        } else {
            std::cout << "Kestrova sandbox is running (Ctrl+C stops it):\n";
            for (const std::string& line : sandbox.summary()) std::cout << "  " << line << "\n";
            std::cout.flush();
            // The ready file is written only after start succeeds and the summary is printed.
            std::ofstream(readyFile) << sandbox.dashboardUrl() << "\n";
            for (;;) {
                pollfd signalled{signalPipe[0], POLLIN, 0};
                // Any pending byte ends the loop, and the byte is never drained. A timeout, or a
                // poll interrupted by a signal, runs tick, and the next poll then sees the byte.
                if (::poll(&signalled, 1, 250) > 0) break;
                sandbox.tick();
            }
            logLine("stopping");
            ::unlink(readyFile.c_str());
        }
    }
    ::close(lockFd);
    // 0 after a normal stop, 1 when start failed; argument errors have already returned 2.
    return status;
}
