/*
 * Starts a program with posix_spawn, with stdin read from /dev/null and stdout and stderr appended
 * to a log file, and then tracks it by pid. running polls waitpid without blocking and reaps the
 * child, storing its wait status. waitForExit polls running every 20 ms until a deadline. stop
 * sends SIGTERM, waits out the grace time, then sends SIGKILL and reaps the child. child is -1
 * whenever no unreaped process is held, and start refuses to run otherwise.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <thread>

extern char** environ;

namespace kestrova::sandbox::test {

namespace {

// Starts from a copy of this process's environment. An empty value in changes deletes the variable
// and any other value sets it; for example, {"DISPLAY", ""} removes DISPLAY. The result comes out
// sorted by name.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& changes)
{
    std::map<std::string, std::string> all;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        // An entry without '=' is dropped.
        if (equals != std::string::npos) all[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value.empty()) {
            all.erase(name);
        } else {
            all[name] = value;
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : all) result.push_back(name + "=" + value);
    return result;
}

}  // namespace

bool ChildProcess::start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                         const std::string& logFile, std::string& error)
{
    if (child > 0) {
        error = "already running";
        return false;
    }
    // The log path is kept even if the spawn fails, so logTail reads the file the child would have
    // used.
    log = logFile;
    std::vector<std::string> variables = mergedEnvironment(environment);
    std::vector<char*> envp;
    // envp and argp point into variables and args, which stay alive until posix_spawn has copied
    // them.
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child in this order: fd 1 must be opened before it is duplicated
    // onto fd 2, so both streams reach the same log.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn does no PATH search, so argv[0] must be a path to the program itself.
    const int rc = ::posix_spawn(&child, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawn returns the error number itself instead of setting errno, which is why rc is
        // passed to strerror.
        child = -1;
        error = args[0] + ": " + std::strerror(rc);
        return false;
    }
    return true;
}

bool ChildProcess::running()
{
    if (child <= 0) return false;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    // ECHILD means there is no child left to wait for, so the process counts as ended.
    if (done == child || (done < 0 && errno == ECHILD)) {
        child = -1;
        return false;
    }
    return true;
}

int ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Death by a signal yields -1, the same value a timeout gives.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (!running()) return true;
    ::kill(child, SIGTERM);
    // The second check matters because a child killed by the SIGTERM makes waitForExit return -1,
    // yet it has ended within the grace time.
    if (waitForExit(grace) != -1 || !running()) return true;
    ::kill(child, SIGKILL);
    // This blocking wait is retried on EINTR so the killed child is always reaped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = -1;
    return false;
}

std::string ChildProcess::logTail(std::size_t lines) const
{
    std::ifstream in(log);
    std::deque<std::string> last;
    std::string line;
    while (std::getline(in, line)) {
        last.push_back(line);
        // Only the last `lines` lines are kept while the whole file is read.
        if (last.size() > lines) last.pop_front();
    }
    std::string text;
    for (const std::string& l : last) text += l + "\n";
    return text;
}

int runProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
               const std::string& logFile, std::chrono::milliseconds timeout)
{
    ChildProcess program;
    std::string error;
    if (!program.start(argv, environment, logFile, error)) return -1;
    const int code = program.waitForExit(timeout);
    // After a timeout this kills the program; if it already ended, stop returns at once.
    program.stop();
    return code;
}

}  // namespace kestrova::sandbox::test
