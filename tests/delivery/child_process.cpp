#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace kestrova::test {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments)
{
    // A child that dies while we write to it must not take the test with it.
    signal(SIGPIPE, SIG_IGN);
    int input[2];
    int outputPipe[2];
    if (pipe2(input, O_CLOEXEC) != 0) return;
    if (pipe2(outputPipe, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDOUT_FILENO);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(outputPipe[1]);
    if (spawned != 0) {
        close(input[1]);
        close(outputPipe[0]);
        return;
    }
    pid = child;
    inputFd = input[1];
    outputFd = outputPipe[0];
    reader = std::thread([this] { readOutput(); });
}

ChildProcess::~ChildProcess()
{
    kill();
    if (reader.joinable()) reader.join();
    if (outputFd >= 0) close(outputFd);
}

bool ChildProcess::send(const std::string& line)
{
    if (inputFd < 0) return false;
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(inputFd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool ChildProcess::waitForLine(const std::function<bool(const std::string&)>& match,
                               std::chrono::milliseconds timeout, std::string* found)
{
    std::unique_lock guard(lock);
    std::size_t checked = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (; checked < output.size(); ++checked) {
            if (match(output[checked])) {
                if (found != nullptr) *found = output[checked];
                return true;
            }
        }
        if (outputClosed) return false;
        if (changed.wait_until(guard, deadline) == std::cv_status::timeout && checked == output.size()) return false;
    }
}

std::vector<std::string> ChildProcess::lines() const
{
    std::lock_guard guard(lock);
    return output;
}

void ChildProcess::kill()
{
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    reap(status);
}

int ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (pid <= 0) return -1;
    if (inputFd >= 0) {
        close(inputFd);
        inputFd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill();
    return -1;
}

void ChildProcess::reap(int& status)
{
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    if (inputFd >= 0) {
        close(inputFd);
        inputFd = -1;
    }
}

void ChildProcess::readOutput()
{
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(outputFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            {
                std::lock_guard guard(lock);
                output.push_back(pending.substr(0, newline));
            }
            changed.notify_all();
            pending.erase(0, newline + 1);
        }
    }
    {
        std::lock_guard guard(lock);
        outputClosed = true;
    }
    changed.notify_all();
}

}  // namespace kestrova::test
