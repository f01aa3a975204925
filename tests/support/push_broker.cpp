/*
 * Runs a real Mosquitto broker as a child process for tests. writeConfig picks two loopback ports
 * once and writes a configuration that loads the delivery plugin with the credentials file and the
 * publisher account. start spawns the broker and polls both ports until they accept, and stop and
 * kill signal and reap the child. publish connects as the publisher to the plain listener and
 * waits for the QoS 1 acknowledgement. pid is the only running state: it is positive while a child
 * is owned and reset to -1 once the child has been reaped.
 */
#include "push_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

// Passed to the spawn calls so the broker inherits this process's environment, including PATH for
// posix_spawnp.
extern char** environ;

namespace kestrova::test {
namespace {

// The same pair is given to the plugin in the configuration and used by publish, so the two must
// stay equal.
const char* const kPublisherUser = "kestrova-publisher";
const char* const kPublisherPassword = "publisher-secret";

bool portAccepts(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A successful connect means the listener is up. The probe connection is closed at once.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

void initLibraryOnce()
{
    static std::once_flag once;
    // call_once lets concurrent publish calls initialise the library exactly once.
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

std::uint16_t freeLoopbackPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    std::uint16_t port = 0;
    // Binding to port 0 makes the kernel choose a port, which getsockname then reads. The socket
    // is closed, so the port is only free at the time of the call, and 0 means failure.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

PushBroker::PushBroker(std::string certFile, std::string keyFile, std::string credentialsFile,
                       std::string workDirectory)
    : certFile(std::move(certFile)),
      keyFile(std::move(keyFile)),
      credentialsFile(std::move(credentialsFile)),
      workDirectory(std::move(workDirectory))
{
}

PushBroker::~PushBroker() { stop(); }

bool PushBroker::writeConfig(std::string& error)
{
    // Only unset ports are chosen, so a restart keeps both ports and a port set with setTlsPort is
    // kept.
    if (tls == 0) tls = freeLoopbackPort();
    if (plain == 0) plain = freeLoopbackPort();
    if (tls == 0 || plain == 0) {
        error = "no free loopback port for the broker";
        return false;
    }
    std::ofstream conf(workDirectory + "/mosquitto.conf", std::ios::trunc);
    // allow_anonymous false sends every login through the plugin. The certfile and keyfile lines
    // come after the second listener, so TLS applies to it and not to the plain one.
    conf << "per_listener_settings false\n"
         << "user root\n"
         << "persistence false\n"
         << "log_dest stderr\n"
         << "log_type error\n"
         << "log_type warning\n"
         << "allow_anonymous false\n"
         << "auth_plugin " << KESTROVA_BROKER_PLUGIN_PATH << "\n"
         << "auth_opt_credentials_file " << credentialsFile << "\n"
         << "auth_opt_publisher_user " << kPublisherUser << "\n"
         << "auth_opt_publisher_password " << kPublisherPassword << "\n"
         << "listener " << plain << " 127.0.0.1\n"
         << "listener " << tls << " 127.0.0.1\n"
         << "certfile " << certFile << "\n"
         << "keyfile " << keyFile << "\n"
         << "tls_version tlsv1.2\n";
    // One check after all the writes also covers a file that could not be opened.
    if (!conf) {
        error = "could not write the broker configuration";
        return false;
    }
    return true;
}

bool PushBroker::start(std::string& error)
{
    // Starting while running does nothing and does not rewrite the configuration.
    if (pid > 0) return true;
    if (!writeConfig(error)) return false;
    std::string confPath = workDirectory + "/mosquitto.conf";
    std::string logPath = workDirectory + "/mosquitto.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout is opened on the log before stderr is duplicated onto it, so both go to the log. The
    // log is appended, so output from restarts accumulates.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const char* argv[] = {"mosquitto", "-c", confPath.c_str(), nullptr};
    pid_t child = -1;
    int rc = posix_spawnp(&child, "mosquitto", &actions, nullptr, const_cast<char**>(argv), environ);
    // Falls back to the usual install path when PATH has no mosquitto.
    if (rc != 0) rc = posix_spawn(&child, "/usr/sbin/mosquitto", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = "could not start mosquitto";
        return false;
    }
    pid = child;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (portAccepts(plain) && portAccepts(tls)) return true;
        int status = 0;
        // WNOHANG detects a broker that died during startup and reaps it without blocking the
        // poll.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            error = "mosquitto exited at start; see " + logPath;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On timeout the child is killed and reaped, so no process outlives the failed start.
    kill();
    error = "mosquitto did not accept connections in time; see " + logPath;
    return false;
}

void PushBroker::stop()
{
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    // Polls every 10 ms for up to 10 s, then escalates to SIGKILL and a blocking wait.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
}

void PushBroker::kill()
{
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

bool PushBroker::publishToDevice(const std::string& token, const std::string& payload, std::string& error)
{
    // For example, token "abc" gives topic "push/abc".
    return publish("push/" + token, payload, error);
}

bool PushBroker::publish(const std::string& topic, const std::string& payload, std::string& error)
{
    initLibraryOnce();
    // The flag lives on this stack frame and is handed to the client as its user data. The client
    // is destroyed before the function returns, so the callback never outlives it.
    std::atomic<bool> acknowledged{false};
    struct mosquitto* client = mosquitto_new(nullptr, true, &acknowledged);
    if (!client) {
        error = "mosquitto_new failed";
        return false;
    }
    mosquitto_publish_callback_set(client, [](struct mosquitto*, void* flag, int) {
        static_cast<std::atomic<bool>*>(flag)->store(true);
    });
    mosquitto_username_pw_set(client, kPublisherUser, kPublisherPassword);
    bool ok = false;
    int rc = mosquitto_connect(client, "127.0.0.1", plain, 10);
    if (rc == MOSQ_ERR_SUCCESS) {
        // QoS 1 and not retained, so only a subscriber present now receives the message, and the
        // broker acknowledges it.
        rc = mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                               false);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Drives the client's network loop in 50 ms steps until the acknowledgement arrives, an
        // error occurs or 5 s pass.
        while (rc == MOSQ_ERR_SUCCESS && !acknowledged && std::chrono::steady_clock::now() < deadline) {
            rc = mosquitto_loop(client, 50, 1);
        }
        ok = acknowledged;
        mosquitto_disconnect(client);
    }
    if (!ok) error = std::string("publish failed: ") + mosquitto_strerror(rc);
    mosquitto_destroy(client);
    return ok;
}

}  // namespace kestrova::test
