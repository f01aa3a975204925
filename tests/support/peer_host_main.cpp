// kestrova-peer-host: the native test peers of the Windows edition's tests under Wine. Test
// programs reach it on a loopback control port (protocol in peer_wire.h); it runs their HTTPS
// stand-ins' servers, printer peers and push brokers, and keeps the run's certificates.
//
//   kestrova-peer-host --port-file FILE [--detach] [--idle-exit SECONDS]
//       Serves on 127.0.0.1 (ephemeral port) and writes "PORT PID" to FILE once it listens; a
//       peer host that FILE still names is stopped first.
//       With --detach it leaves a daemon behind (own session, standard streams on /dev/null)
//       and returns as soon as that daemon listens: a ctest fixture starts it this way.
//       Without any connection for SECONDS (default 600) it stops by itself.
//   kestrova-peer-host --stop --port-file FILE
//       Asks the peer host named by FILE to stop, waits until it is gone, removes FILE.
//
// On stop every stand-in server is closed and the certificates it made are removed.

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "loopback_http_server.h"
#include "peer_connection.h"
#include "peer_host_broker.h"
#include "peer_host_printers.h"
#include "test_ca.h"

namespace kestrova::test {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> listenSocket{-1};

void onStopSignal(int)
{
    const int fd = listenSocket.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

class PeerHost {
public:
    explicit PeerHost(std::chrono::seconds idleLimit) : idleLimit(idleLimit) {}

    // Serves until stopped; the listening socket is already bound. False when connections
    // were still open 20 s after the stop (their threads still use this object).
    bool run(int fd)
    {
        std::thread watchdog([this] { watchIdle(); });
        for (;;) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                break;  // shut down by stop, a signal or the idle watchdog
            }
            std::lock_guard<std::mutex> guard(lock);
            if (stopping) {
                ::close(client);
                break;
            }
            ++active;
            lastActivity = Clock::now();
            std::thread([this, client] { serve(client); }).detach();
        }
        stop();
        std::unique_lock<std::mutex> guard(lock);
        const bool ended = finished.wait_for(guard, std::chrono::seconds(20), [this] { return active == 0; });
        guard.unlock();
        watchdog.join();
        return ended;
    }

    void stop()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping) return;
        stopping = true;
        for (PeerConnection* connection : open) connection->shutdown();
        const int fd = listenSocket.load();
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        finished.notify_all();
    }

private:
    void watchIdle()
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            const auto deadline = (active > 0 ? Clock::now() : lastActivity) + idleLimit;
            if (finished.wait_until(guard, deadline, [&] { return stopping; })) return;
            if (active == 0 && Clock::now() >= lastActivity + idleLimit) {
                guard.unlock();
                std::fprintf(stderr, "kestrova-peer-host: no connection for %lld s, stopping\n",
                             static_cast<long long>(idleLimit.count()));
                stop();
                return;
            }
        }
    }

    void serve(int fd)
    {
        auto connection = std::make_unique<PeerConnection>(fd);
        bool admitted = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!stopping) {
                open.insert(connection.get());
                admitted = true;
            }
        }
        if (admitted) answer(*connection);
        std::lock_guard<std::mutex> guard(lock);
        open.erase(connection.get());
        connection.reset();
        --active;
        lastActivity = Clock::now();
        finished.notify_all();
    }

    void answer(PeerConnection& connection)
    {
        wire::Message question;
        if (!connection.receive(question)) return;
        const std::string& what = question.front();
        try {
            if (what == "listen" && question.size() == 5) {
                serveStandIn(connection, question);
            } else if (what == "certificates" && question.size() == 2 &&
                       (question[1] == "shared" || question[1] == "untrusted")) {
                const TestCertificatePaths& paths =
                    question[1] == "shared" ? sharedTestCertificates() : untrustedTestCertificates();
                sendCertificates(connection, paths);
            } else if (what == "issue" && question.size() == 4) {
                TestCertificatePaths ca;
                ca.caPem = question[1];
                ca.caKey = question[2];
                sendCertificates(connection, issueServerCertificate(ca, issueDirectory(), question[3]));
            } else if (answerPrinterPeer(connection, question)) {
                // a printer, scheduler or hung listener lived for the connection
            } else if (answerBrokerPeer(connection, question)) {
                // a push broker lived for the connection
            } else if (what == "stop") {
                connection.send({"stopping"});
                stop();
            } else {
                connection.send({"failed", "the peer host does not know \"" + what + "\""});
            }
        } catch (const std::exception& failure) {
            connection.send({"failed", failure.what()});
        }
    }

    void sendCertificates(PeerConnection& connection, const TestCertificatePaths& paths)
    {
        wire::Message reply{"certificates"};
        wire::appendCertificates(reply, paths);
        connection.send(reply);
    }

    std::string issueDirectory()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (issued.empty()) issued = makeTemporaryDirectory("kestrova-peer-host-");
        const std::string directory = issued + "/" + std::to_string(++issuedCount);
        if (::mkdir(directory.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + directory + " failed");
        return directory;
    }

    // One stand-in's server: each request goes to the test program on this connection, tagged
    // with a number, and waits for the answer with that number. Requests are answered side by
    // side, as the in-process server does, so one held request does not stall the others.
    void serveStandIn(PeerConnection& connection, const wire::Message& question)
    {
        struct Exchanges {
            std::mutex lock;
            std::condition_variable answered;
            std::map<std::uint64_t, ScriptedResponse> replies;  // guarded by lock
            std::uint64_t last = 0;                             // guarded by lock
            bool closed = false;                                // guarded by lock
        } exchanges;

        auto forward = [&](const RecordedRequest& request) {
            ScriptedResponse drop;
            drop.dropConnection = true;
            std::uint64_t id = 0;
            {
                std::lock_guard<std::mutex> guard(exchanges.lock);
                if (exchanges.closed) return drop;
                id = ++exchanges.last;
            }
            wire::Message message{"request", std::to_string(id)};
            wire::appendRequest(message, request,
                                std::chrono::duration_cast<std::chrono::nanoseconds>(request.time.time_since_epoch())
                                    .count());
            if (!connection.send(message)) return drop;
            std::unique_lock<std::mutex> guard(exchanges.lock);
            exchanges.answered.wait(guard, [&] { return exchanges.replies.count(id) > 0 || exchanges.closed; });
            const auto found = exchanges.replies.find(id);
            if (found == exchanges.replies.end()) return drop;
            ScriptedResponse reply = std::move(found->second);
            exchanges.replies.erase(found);
            return reply;
        };

        TestCertificatePaths certificates;
        certificates.serverPem = question[2];
        certificates.serverKey = question[3];
        const unsigned long port = std::strtoul(question[4].c_str(), nullptr, 10);
        std::optional<LoopbackHttpServer> server;
        server.emplace(question[1] == "https", certificates, static_cast<std::uint16_t>(port), forward);
        if (!server->ok()) {
            connection.send({"failed", server->error()});
            return;
        }
        if (!connection.send({"listening", std::to_string(server->port())})) return;

        wire::Message message;
        while (connection.receive(message)) {
            ScriptedResponse reply;
            char* end = nullptr;
            const std::uint64_t id = message.size() > 1 ? std::strtoull(message[1].c_str(), &end, 10) : 0;
            if (message[0] != "response" || id == 0 || !wire::parseResponse(message, 2, reply)) break;
            std::lock_guard<std::mutex> guard(exchanges.lock);
            exchanges.replies[id] = std::move(reply);
            exchanges.answered.notify_all();
        }
        {
            std::lock_guard<std::mutex> guard(exchanges.lock);
            exchanges.closed = true;
        }
        exchanges.answered.notify_all();
        // The test program is waiting for the connection to end; the server's keep-alive
        // connections may take a few seconds more to wind down.
        connection.shutdown();
        server.reset();  // before exchanges go: its threads may still be forwarding
    }

public:
    ~PeerHost()
    {
        if (!issued.empty()) removeDirectoryTree(issued);
    }

private:
    const std::chrono::seconds idleLimit;
    std::mutex lock;
    std::condition_variable finished;
    // Guarded by lock.
    bool stopping = false;
    int active = 0;
    Clock::time_point lastActivity = Clock::now();
    std::set<PeerConnection*> open;
    std::string issued;
    int issuedCount = 0;
};

int bindLoopback(std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("kestrova-peer-host: loopback listener");
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

bool writePortFile(const std::string& path, std::uint16_t port)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << port << ' ' << ::getpid() << '\n';
        if (!out.flush()) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Standard streams on /dev/null and every other inherited descriptor closed, so that
// whoever started the daemon (ctest) is not kept waiting on a pipe.
void detachStreams(int keep)
{
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2) ::close(null);
    }
    std::vector<int> inherited;
    if (DIR* directory = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(directory)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != keep) inherited.push_back(fd);
        }
        ::closedir(directory);
    }
    for (int fd : inherited) ::close(fd);  // the directory's own descriptor is gone by now: EBADF
}

int stopHost(const std::string& portFile)
{
    std::ifstream in(portFile);
    unsigned port = 0;
    long pid = 0;
    if (!(in >> port >> pid)) return 0;  // nothing running
    in.close();

    std::string error;
    wire::Message reply;
    auto connection = PeerConnection::connectLoopback(static_cast<std::uint16_t>(port), error);
    if (!connection || !connection->send({"stop"}) || !connection->receive(reply)) {
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    connection.reset();
    // The host removes the file when it is done; wait for that (or for the process to go).
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        if (::access(portFile.c_str(), F_OK) != 0) return 0;
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) break;
        ::poll(nullptr, 0, 20);
    }
    std::remove(portFile.c_str());
    return 0;
}

int serve(const std::string& portFile, bool detach, std::chrono::seconds idleLimit)
{
    // One peer host per port file: one left over from an earlier run (whose stop never came)
    // is stopped before its file is taken over, instead of idling on unseen.
    stopHost(portFile);

    int ready[2] = {-1, -1};
    if (detach) {
        if (::pipe2(ready, O_CLOEXEC) != 0) return 1;
        const pid_t child = ::fork();
        if (child < 0) return 1;
        if (child > 0) {
            // Wait for the daemon to listen (or to fail), at most 30 s.
            ::close(ready[1]);
            pollfd wait{ready[0], POLLIN, 0};
            char answer[16] = {};
            const bool ok = ::poll(&wait, 1, 30'000) == 1 && ::read(ready[0], answer, sizeof answer - 1) > 0 &&
                            std::strncmp(answer, "ok", 2) == 0;
            if (!ok) std::fprintf(stderr, "kestrova-peer-host: the daemon did not start\n");
            return ok ? 0 : 1;
        }
        ::close(ready[0]);
        ::setsid();
        detachStreams(ready[1]);
    }

    std::signal(SIGPIPE, SIG_IGN);
    std::uint16_t port = 0;
    const int fd = bindLoopback(port);
    if (fd < 0 || !writePortFile(portFile, port)) return 1;
    listenSocket = fd;
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    if (ready[1] >= 0) {
        (void)!::write(ready[1], "ok", 2);
        ::close(ready[1]);
    }

    {
        PeerHost host(idleLimit);
        if (!host.run(fd)) {
            std::fprintf(stderr, "kestrova-peer-host: connections still open after the stop; leaving at once\n");
            std::remove(portFile.c_str());
            std::_Exit(1);
        }
    }
    listenSocket = -1;
    ::close(fd);
    std::remove(portFile.c_str());
    return 0;
}

}  // namespace
}  // namespace kestrova::test

int main(int argc, char** argv)
{
    std::string portFile;
    bool detach = false;
    bool stop = false;
    long idleSeconds = 600;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--port-file" && i + 1 < argc) {
            portFile = argv[++i];
        } else if (argument == "--detach") {
            detach = true;
        } else if (argument == "--stop") {
            stop = true;
        } else if (argument == "--idle-exit" && i + 1 < argc) {
            idleSeconds = std::strtol(argv[++i], nullptr, 10);
        } else {
            portFile.clear();
            break;
        }
    }
    if (portFile.empty() || idleSeconds <= 0) {
        std::fprintf(stderr,
                     "usage: kestrova-peer-host --port-file FILE [--detach] [--idle-exit SECONDS]\n"
                     "       kestrova-peer-host --stop --port-file FILE\n");
        return 2;
    }
    if (stop) return kestrova::test::stopHost(portFile);
    return kestrova::test::serve(portFile, detach, std::chrono::seconds(idleSeconds));
}
