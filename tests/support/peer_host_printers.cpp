// The native side of the printer peers in the peer host: real virtual printers, private CUPS
// schedulers and hung listeners, driven over the control connection that made them.

#include "peer_host_printers.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>

#include "hung_listener.h"
#include "printer_peer_wire.h"
#include "private_cups.h"
#include "virtual_printer.h"

namespace kestrova::test {

namespace {

unsigned long long number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

std::chrono::milliseconds milliseconds(const std::string& text)
{
    return std::chrono::milliseconds(static_cast<long long>(number(text)));
}

void servePrinter(PeerConnection& connection, const wire::Message& question)
{
    // Besides the name there must be exactly twelve option fields, read by position below; each
    // yes/no option is true only for the text "1".
    if (question.size() != 13) {
        connection.send({"failed", "printer: wrong number of options"});
        return;
    }
    VirtualPrinter::Options options;
    options.ipv4 = question[1] == "1";
    options.ipv6 = question[2] == "1";
    // The behaviour arrives as its numeric enum value and is cast without a range check.
    options.behaviour = static_cast<VirtualPrinter::Behaviour>(number(question[3]));
    options.resetAfterBytes = number(question[4]);
    options.slowChunk = number(question[5]);
    options.slowInterval = milliseconds(question[6]);
    options.refusing = question[7] == "1";
    options.statusBytes = question[8];
    options.receiveBuffer = static_cast<int>(number(question[9]));
    options.firstReadAfter = milliseconds(question[10]);
    options.keepsOpen = question[11] == "1";
    options.port = static_cast<std::uint16_t>(number(question[12]));
    // The printer lives on this stack frame, so it exists exactly as long as the loop below keeps
    // receiving from this connection.
    VirtualPrinter printer(options);
    if (!printer.ok()) {
        connection.send({"failed", printer.error()});
        return;
    }
    // The port the printer actually bound is reported, which matters when option 12 asked for 0.
    if (!connection.send({"listening", std::to_string(printer.port())})) return;

    wire::Message message;
    // The loop ends when the connection stops delivering messages, and leaving the function then
    // destroys the printer.
    while (connection.receive(message)) {
        const std::string& what = message.front();
        if (what == "connections") {
            // The reply has five fields per recorded connection, in connection order: its byte
            // field, then flags for closed by sender, reset, reset by sender and ended.
            wire::Message reply{"connections"};
            for (const VirtualPrinter::Connection& c : printer.connections()) {
                reply.insert(reply.end(), {c.bytes, wire::flag(c.closedBySender), wire::flag(c.reset),
                                           wire::flag(c.resetBySender), wire::flag(c.ended)});
            }
            if (!connection.send(reply)) return;
        } else if (what == "refusing" && message.size() == 2) {
            connection.send({"done", wire::flag(printer.setRefusing(message[1] == "1"))});
        } else if (what == "behaviour" && message.size() == 3) {
            printer.setBehaviour(static_cast<VirtualPrinter::Behaviour>(number(message[1])), number(message[2]));
            connection.send({"done", "1"});
        } else if (what == "wait" && message.size() == 4) {
            // A third field other than "connections", "bytes" or "ended" leaves held false, so the
            // answer is "done" "0" rather than "failed".
            const std::size_t count = number(message[2]);
            const auto timeout = milliseconds(message[3]);
            bool held = false;
            if (message[1] == "connections") held = printer.waitForConnections(count, timeout);
            if (message[1] == "bytes") held = printer.waitForBytes(count, timeout);
            if (message[1] == "ended") held = printer.waitForEnded(count, timeout);
            connection.send({"done", wire::flag(held)});
        } else {
            connection.send({"failed", "printer: unknown request \"" + what + "\""});
        }
    }
}

// Turns a scheduler call's result into the usual two replies, carrying the error text the call
// filled in on failure.
void answerDone(PeerConnection& connection, bool ok, const std::string& error)
{
    if (ok) {
        connection.send({"done", "1"});
    } else {
        connection.send({"failed", error});
    }
}

void serveCups(PeerConnection& connection, const wire::Message& question)
{
    PrivateCups cups;
    // An optional second field holds extra directives, set before the scheduler is started.
    if (question.size() == 2) cups.setExtraDirectives(question[1]);
    std::string error;
    if (!cups.start(error)) {
        connection.send({"failed", error});
        return;
    }
    if (!connection.send({"listening", std::to_string(cups.port())})) return;

    wire::Message message;
    while (connection.receive(message)) {
        const std::string& what = message.front();
        if (what == "queue" && message.size() == 3) {
            answerDone(connection, cups.addRawQueue(message[1], static_cast<std::uint16_t>(number(message[2])), error),
                       error);
        } else if (what == "device" && message.size() == 3) {
            answerDone(connection, cups.addQueue(message[1], message[2], error), error);
        } else if (what == "accepting" && message.size() == 3) {
            answerDone(connection, cups.setAccepting(message[1], message[2] == "1", error), error);
        } else if (what == "frozen" && message.size() == 2) {
            connection.send({"done", wire::flag(cups.setFrozen(message[1] == "1"))});
        } else if (what == "jobs" && message.size() == 3) {
            bool ok = false;
            // The second field is a queue name and the third a yes/no option, both passed through
            // to jobs(). Whether the listing worked goes into the reply's second field, and each
            // job adds four fields: id, queue, state and title.
            const auto jobs = cups.jobs(message[1], message[2] == "1", &ok);
            wire::Message reply{"jobs", wire::flag(ok)};
            for (const PrivateCups::Job& job : jobs) {
                reply.insert(reply.end(), {std::to_string(job.id), job.queue, std::to_string(job.state), job.title});
            }
            connection.send(reply);
        } else if (what == "idle" && message.size() == 3) {
            connection.send({"done", wire::flag(cups.waitForIdle(message[1], milliseconds(message[2])))});
        } else {
            connection.send({"failed", "cups: unknown request \"" + what + "\""});
        }
    }
    // This runs after the connection has ended, just before the scheduler object is destroyed.
    cups.setFrozen(false);  // a frozen scheduler would not stop on SIGTERM in time
}

void serveHung(PeerConnection& connection)
{
    // The listener is kept alive for as long as the connection stays open; the listener itself is
    // the whole service.
    HungListener listener;
    if (!listener.ok()) {
        connection.send({"failed", listener.error()});
        return;
    }
    if (!connection.send({"listening", std::to_string(listener.port())})) return;
    wire::Message message;
    while (connection.receive(message)) connection.send({"failed", "hung: takes no requests"});
}

// Runs a program with extra environment variables, for a Windows test program under Wine
// whose child needs a variable in its Unix environment (Wine reads CUPS_SERVER there).
void serveRun(PeerConnection& connection, const wire::Message& question)
{
    // "run" deadlineMs variableCount variables... arguments...
    if (question.size() < 4) {
        // A question needs at least a deadline, a variable count and one more field.
        connection.send({"failed", "run: nothing to run"});
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(question[1]);
    const std::size_t variables = number(question[2]);
    // The count must leave at least one argument after the variables. For example, {"run", "5000",
    // "1", "NAME=value", "/bin/prog"} has size 5, and 3 + 1 = 4 < 5, so "/bin/prog" is argument 0.
    if (3 + variables >= question.size()) {
        connection.send({"failed", "run: nothing to run"});
        return;
    }
    std::vector<std::string> environment;
    // The child gets this process's whole environment with the requested entries added after it.
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    for (std::size_t i = 0; i < variables; ++i) environment.push_back(question[3 + i]);
    const std::vector<std::string> arguments(question.begin() + 3 + static_cast<long>(variables), question.end());
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The arguments are copied into strings of their own because argv needs mutable char pointers
    // into live storage, and these copies outlive the spawn.
    std::vector<std::string> argumentCopies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int output[2];
    // O_CLOEXEC keeps both pipe ends out of the child. dup2 onto descriptor 1 clears that flag on
    // the copy, so the child's stdout is its only write end.
    if (::pipe2(output, O_CLOEXEC) != 0) {
        connection.send({"failed", "run: pipe failed"});
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // The child reads stdin from /dev/null; stderr is inherited and not captured.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        connection.send({"failed", "run: could not start " + arguments.front()});
        return;
    }
    std::string printed;
    bool finished = true;
    for (;;) {
        // Rounding up keeps 0.4 ms left from becoming a zero poll timeout before the deadline has
        // really passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            finished = false;
            break;
        }
        pollfd readable{output[0], POLLIN, 0};
        // A timeout or an interrupted poll just goes round again, and the deadline check above
        // then decides.
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(output[0], buffer, sizeof buffer);
        // End of file, meaning every writer of the pipe has closed it, counts as finished.
        if (got <= 0) break;
        printed.append(buffer, static_cast<std::size_t>(got));
    }
    // Only a child still running past the deadline is killed. It is then reaped either way.
    if (!finished) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(output[0]);
    // A death by signal is reported as 128 plus the signal number; for example, SIGKILL (9) gives
    // 137.
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    connection.send({"ran", wire::flag(finished), std::to_string(exitCode), printed});
}

}  // namespace

// Each served peer runs its own receive loop, so true is returned only after that peer's
// connection has ended.
bool answerPrinterPeer(PeerConnection& connection, const wire::Message& question)
{
    const std::string& what = question.front();
    if (what == "printer") {
        servePrinter(connection, question);
    } else if (what == "cups") {
        serveCups(connection, question);
    } else if (what == "hung") {
        serveHung(connection);
    } else if (what == "run") {
        serveRun(connection, question);
    } else {
        return false;
    }
    return true;
}

}  // namespace kestrova::test
