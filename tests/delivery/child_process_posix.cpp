// The Linux edition's child process: posix_spawn with two pipes, SIGKILL, waitpid.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "child_process.h"

// The child gets the test's own environment.
extern char** environ;

namespace kestrova::test {

// A pid or descriptor of -1 means that there is none.
struct ChildProcess::System {
    pid_t pid = -1;
    int inputFd = -1;   // our end of the child's standard input
    int outputFd = -1;  // our end of its standard output

    void closeInput()
    {
        if (inputFd >= 0) close(inputFd);
        inputFd = -1;
    }
    // Waits for the child to be gone (it has exited or was killed).
    void reap()
    {
        int status = 0;
        // The wait is retried when a signal interrupts it.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // With pid at -1, running() is false and later kill() calls do nothing.
        pid = -1;
        closeInput();
    }
};

// On any failure the constructor returns with pid -1, and no reader thread is started.
ChildProcess::ChildProcess(const std::vector<std::string>& arguments) : system(std::make_unique<System>())
{
    // A child that dies while we write to it must not take the test with it.
    signal(SIGPIPE, SIG_IGN);
    int input[2];
    int outputPipe[2];
    // O_CLOEXEC keeps these ends out of other programs; dup2 gives the child's descriptors 0 and 1
    // without that flag, so they survive the exec.
    if (pipe2(input, O_CLOEXEC) != 0) return;
    if (pipe2(outputPipe, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    std::vector<char*> argv;
    // The pointers refer to the strings in arguments and are needed only for the duration of
    // posix_spawn; argv[0] is taken as the path, and the search path is not consulted.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDOUT_FILENO);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The test drops the child's ends, so the output pipe reports end of file once the child and
    // its copies are gone.
    close(input[0]);
    close(outputPipe[1]);
    if (spawned != 0) {
        close(input[1]);
        close(outputPipe[0]);
        return;
    }
    system->pid = child;
    system->inputFd = input[1];
    system->outputFd = outputPipe[0];
    // The reader starts last, after System has been filled in.
    reader = std::thread([this] { readOutput(); });
}

// The reader is joined only after kill() has reaped the child, and the output descriptor is closed
// only after the join, because the reader is still reading from it until then.
ChildProcess::~ChildProcess()
{
    kill();
    if (reader.joinable()) reader.join();
    if (system->outputFd >= 0) close(system->outputFd);
}

bool ChildProcess::running() const { return system->pid > 0; }

bool ChildProcess::send(const std::string& line)
{
    if (system->inputFd < 0) return false;
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(system->inputFd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        // A write of 0, or an error such as EPIPE once the child stopped reading, makes send fail.
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

void ChildProcess::kill()
{
    if (system->pid <= 0) return;
    ::kill(system->pid, SIGKILL);
    system->reap();
}

// Closing the input gives the child end of file, then its exit status is polled every 5 ms; a
// child ended by a signal yields -1.
int ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (system->pid <= 0) return -1;
    system->closeInput();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(system->pid, &status, WNOHANG);
        if (done == system->pid) {
            system->pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Past the deadline the child is killed and reaped.
    kill();
    return -1;
}

void ChildProcess::readOutput()
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(system->outputFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 is end of file, which ends the loop; outputEnded then wakes any waiters.
        if (got <= 0) break;
        addOutput(buffer, static_cast<std::size_t>(got));
    }
    outputEnded();
}

}  // namespace kestrova::test
