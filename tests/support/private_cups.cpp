/*
 * Runs a private cupsd as a child process and drives it with the CUPS command-line tools and
 * libcups. start makes a directory under /tmp, picks a loopback port, writes cups-files.conf and
 * cupsd.conf there, spawns cupsd in its own process group and polls lpstat until it reports
 * running; it makes up to five attempts, each after the first on a new port unless one is fixed.
 * The queue helpers run lpadmin, cupsaccept or cupsreject through runTool, which captures their
 * output and kills them at a deadline. jobs and waitForIdle ask the scheduler over IPP through
 * libcups. pid is the shared state: above zero means a cupsd was spawned and not yet reaped.
 */
#include "private_cups.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kestrova::test {

namespace {

using Clock = std::chrono::steady_clock;

// How long one cupsd launch may take to satisfy lpstat before it is stopped and the next attempt
// begins.
constexpr auto kStartDeadline = std::chrono::seconds(15);
// After this long without an exit following SIGTERM, stop kills the whole process group.
constexpr auto kStopDeadline = std::chrono::seconds(10);
// Limit for each tool run; lpstat, lpadmin, cupsaccept and cupsreject all share it.
constexpr auto kToolDeadline = std::chrono::seconds(20);
// Pause between lpstat probes at start-up and between job listings in waitForIdle.
constexpr auto kPollStep = std::chrono::milliseconds(20);
constexpr int kStartAttempts = 5;

std::uint16_t freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// The CUPS programs live in /usr/sbin, which is not on every PATH.
std::string program(const char* name)
{
    // Returns the first executable found, in this directory order. Otherwise it returns the bare
    // name, which posix_spawn takes as a path relative to the working directory because it does
    // not search PATH.
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        std::string path = std::string(dir) + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return name;
}

// The pointers point into the strings' own buffers, so args must outlive the result and must not
// change while it is used; the trailing null ends the argv list.
std::vector<char*> argvOf(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// Waits for pid until the deadline; true (and the status) when it ended.
bool waitForExit(pid_t pid, Clock::time_point deadline, int& status)
{
    // Polls every 5 ms. A waitpid error other than EINTR, such as a child that was already reaped,
    // counts as ended so the caller does not wait for a process it can no longer see.
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs a CUPS tool to completion and returns its exit code (-1 when it could not run or was
// killed at the deadline); stdout and stderr end up in output.
int runTool(std::vector<std::string> args, std::string& output)
{
    output.clear();
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the tool; dup2 onto descriptors 1 and 2 makes
    // copies without that flag, so stdout and stderr both reach the write end.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = -1;
    std::vector<char*> argv = argvOf(args);
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        output = args[0] + ": " + std::strerror(spawned);
        return -1;
    }

    const auto deadline = Clock::now() + kToolDeadline;
    bool timedOut = false;
    char buffer[4096];
    // Reads until end of file, a read error or the deadline. poll waits at most for the time left,
    // so the whole loop spends at most kToolDeadline.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd readable{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        // A poll timeout loops back, so the next pass finds no time left and marks the run as
        // timed out.
        if (ready <= 0) continue;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    // Only a timed-out tool is killed; the blocking waitpid below then reaps it in every case, so
    // no zombie is left.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A killed or signalled tool gives -1, which no exit status from 0 to 255 can produce.
    if (timedOut || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.close();
    // The stream state is checked after close, so a failed open, write or close all give false.
    return static_cast<bool>(out);
}

// A missing or unreadable file gives an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

PrivateCups::PrivateCups() = default;

// Stops cupsd before removing its directory; errors while removing are ignored.
PrivateCups::~PrivateCups()
{
    stop();
    if (!root.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
}

std::string PrivateCups::server() const
{
    return "127.0.0.1:" + std::to_string(listenPort);
}

std::string PrivateCups::errorLog() const
{
    // Joins the scheduler's own error log and its captured stdout and stderr; both are empty
    // before start has made the directory.
    return root.empty() ? std::string() : readFile(root + "/log/error_log") + readFile(root + "/log/cupsd.out");
}

bool PrivateCups::writeConfiguration(std::string& error)
{
    // EEXIST is accepted, so a later start or retry in the same root reuses the directories.
    for (const char* sub : {"etc", "log", "spool", "cache", "state", "tmp"}) {
        const std::string path = root + "/" + sub;
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "mkdir " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    // Every path cupsd uses points inside root, so the system scheduler's files are never touched.
    const std::string files = "ServerRoot " + root + "/etc\n" + "StateDir " + root + "/state\n" + "CacheDir " +
                              root + "/cache\n" + "RequestRoot " + root + "/spool\n" + "TempDir " + root + "/tmp\n" +
                              "AccessLog " + root + "/log/access_log\n" + "ErrorLog " + root + "/log/error_log\n" +
                              "PageLog " + root + "/log/page_log\n" + "Printcap " + root + "/state/printcap\n" +
                              "User lp\nGroup lp\nSystemGroup root\n";
    // cupsd listens only on this loopback port, and the extra directives come last.
    const std::string scheduler = "Listen 127.0.0.1:" + std::to_string(listenPort) +
                                  "\n"
                                  "Browsing No\n"
                                  "WebInterface No\n"
                                  "DefaultAuthType None\n"
                                  "ErrorPolicy abort-job\n"
                                  "MaxLogSize 0\n"
                                  "LogLevel warn\n"
                                  "<Location />\n"
                                  "  Order allow,deny\n"
                                  "  Allow localhost\n"
                                  "</Location>\n"
                                  "<Policy default>\n"
                                  "  JobPrivateAccess all\n"
                                  "  JobPrivateValues none\n"
                                  "  SubscriptionPrivateAccess all\n"
                                  "  SubscriptionPrivateValues none\n"
                                  "  <Limit All>\n"
                                  "    Order deny,allow\n"
                                  "  </Limit>\n"
                                  "</Policy>\n" +
                                  extraDirectives + "\n";
    // Both files are rewritten on each attempt because the port may have changed.
    if (!writeFile(root + "/etc/cups-files.conf", files) || !writeFile(root + "/etc/cupsd.conf", scheduler)) {
        error = "could not write the scheduler configuration in " + root;
        return false;
    }
    return true;
}

bool PrivateCups::start(std::string& error)
{
    // A start while running does nothing, so settings changed since then wait for the next start.
    if (pid > 0) return true;
    if (root.empty()) {
        // Not $TMPDIR: the backends run as "lp" and must be able to traverse every parent.
        char pattern[] = "/tmp/kestrova-cups-XXXXXX";
        if (::mkdtemp(pattern) == nullptr || ::chmod(pattern, 0755) != 0) {
            error = std::string("mkdtemp: ") + std::strerror(errno);
            return false;
        }
        root = pattern;
    }

    // With fixedPort every attempt uses it. Otherwise the first attempt keeps a port left from an
    // earlier start and later attempts take fresh ones: with 40123 from before, attempt 0 uses
    // 40123 and attempt 1 a new port.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (fixedPort != 0) {
            listenPort = fixedPort;
        } else if (listenPort == 0 || attempt > 0) {
            listenPort = freeLoopbackPort();
        }
        if (listenPort == 0) {
            error = "no free loopback port";
            return false;
        }
        if (!writeConfiguration(error)) return false;

        std::vector<std::string> args{program("cupsd"), "-f", "-c", root + "/etc/cupsd.conf",
                                      "-s", root + "/etc/cups-files.conf"};
        std::vector<char*> argv = argvOf(args);
        const std::string outputPath = root + "/log/cupsd.out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // stdout is appended to log/cupsd.out and stderr is duplicated onto it; errorLog reads
        // that file.
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Its own process group, so that a forced stop also ends the backends it started.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Process group 0 makes the group id equal to cupsd's pid, which is what lets stop signal
        // -pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        // A spawn failure ends start at once, without further attempts.
        if (spawned != 0) {
            pid = -1;
            error = args[0] + ": " + std::strerror(spawned);
            return false;
        }
        if (waitUntilRunning(error)) return true;
        // Reaps or kills this launch before the next attempt; after the last attempt, error holds
        // that attempt's reason.
        stop();
    }
    return false;
}

bool PrivateCups::waitUntilRunning(std::string& error)
{
    const auto deadline = Clock::now() + kStartDeadline;
    std::string output;
    for (;;) {
        int status = 0;
        // An early exit is reaped here and pid cleared, so the stop that follows has nothing left
        // to do.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            pid = -1;
            error = "cupsd ended at start-up: " + errorLog();
            return false;
        }
        // lpstat exits with 0 whether or not the scheduler runs: only its words tell.
        runTool({program("lpstat"), "-h", server(), "-r"}, output);
        // The tool's exit code is ignored. Because the deadline is checked only after each run,
        // one slow lpstat can stretch the wait to about 35 s.
        if (output.find("is running") != std::string::npos && output.find("not running") == std::string::npos) {
            return true;
        }
        if (Clock::now() >= deadline) {
            error = "cupsd did not come up on " + server() + ": " + output + errorLog();
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
}

void PrivateCups::stop()
{
    // Without a spawned scheduler this returns at once, so a second call after stopping does
    // nothing.
    if (pid <= 0) return;
    int status = 0;
    ::kill(pid, SIGCONT);  // a frozen scheduler handles SIGTERM only once it runs again
    ::kill(pid, SIGTERM);
    if (!waitForExit(pid, Clock::now() + kStopDeadline, status)) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid = -1;
}

bool PrivateCups::setFrozen(bool frozen)
{
    // Signals cupsd only, not its process group; false when it is not running or the signal fails.
    return pid > 0 && ::kill(pid, frozen ? SIGSTOP : SIGCONT) == 0;
}

bool PrivateCups::addRawQueue(const std::string& queue, std::uint16_t printerPort, std::string& error)
{
    // No model: a raw queue. contimeout makes a job against a dead printer fail after 5 s
    // instead of being retried for ever; waiteof=false ends the job once the bytes are out.
    return addQueue(queue, "socket://127.0.0.1:" + std::to_string(printerPort) + "/?contimeout=5&waiteof=false",
                    error);
}

bool PrivateCups::addQueue(const std::string& queue, const std::string& deviceUri, std::string& error)
{
    if (pid <= 0) {
        error = "the private scheduler is not running";
        return false;
    }
    std::string output;
    // -E after -p enables the queue and makes it accept jobs. A code of -1 means lpadmin could not
    // run or was killed at the deadline.
    const int code = runTool({program("lpadmin"), "-h", server(), "-p", queue, "-E", "-v", deviceUri}, output);
    if (code != 0) {
        error = "lpadmin " + queue + " failed (" + std::to_string(code) + "): " + output;
        return false;
    }
    return true;
}

bool PrivateCups::setAccepting(const std::string& queue, bool accepting, std::string& error)
{
    std::string output;
    // pid is not checked here; without a scheduler the tool fails and its output becomes the
    // error.
    const char* tool = accepting ? "cupsaccept" : "cupsreject";
    const int code = runTool({program(tool), "-h", server(), queue}, output);
    if (code != 0) {
        error = std::string(tool) + " " + queue + " failed (" + std::to_string(code) + "): " + output;
        return false;
    }
    return true;
}

void PrivateCups::useForThisProcess() const
{
    const std::string value = server();
    ::setenv("CUPS_SERVER", value.c_str(), 1);
    cupsSetServer(value.c_str());
}

std::vector<PrivateCups::Job> PrivateCups::jobs(const std::string& queue, bool activeOnly, bool* ok) const
{
    std::vector<Job> result;
    if (ok) *ok = false;
    // Blocking connection with a 5000 ms time-out; if it fails the result is empty and ok stays
    // false.
    http_t* http =
        httpConnect2("127.0.0.1", listenPort, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (http == nullptr) return result;
    cups_job_t* list = nullptr;
    // An empty queue name becomes nullptr, meaning every queue, and 0 asks for every user's jobs
    // rather than only this user's.
    const int count = cupsGetJobs2(http, &list, queue.empty() ? nullptr : queue.c_str(), 0,
                                   activeOnly ? CUPS_WHICHJOBS_ACTIVE : CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i) {
        // Null destination and title become empty strings.
        result.push_back(Job{list[i].id, list[i].dest ? list[i].dest : "", static_cast<int>(list[i].state),
                             list[i].title ? list[i].title : ""});
    }
    // A negative count means the request failed. ok becomes true even for zero jobs, which is how
    // waitForIdle tells an idle queue from a scheduler it cannot reach.
    if (count >= 0) {
        cupsFreeJobs(count, list);
        if (ok) *ok = true;
    }
    httpClose(http);
    return result;
}

bool PrivateCups::waitForIdle(const std::string& queue, std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        bool ok = false;
        // An unreachable scheduler counts as not idle and polling goes on; with a zero timeout
        // exactly one check is made.
        if (jobs(queue, true, &ok).empty() && ok) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

}  // namespace kestrova::test
