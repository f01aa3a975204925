// The private CUPS scheduler for the Windows edition's tests under Wine: the scheduler runs in
// the native peer host (peer_host_printers.cpp) and this object drives it. Wine's spooler
// reaches it through CUPS_SERVER, which Wine reads when a process starts: useForThisProcess()
// sets it for the programs this process starts from then on.

#include <windows.h>

#include <string>

#include "printer_peer_remote.h"
#include "printer_peer_wire.h"
#include "private_cups.h"

namespace kestrova::test {

struct PrivateCups::Remote {
    explicit Remote(const wire::Message& making) : link(making) {}
    PrinterPeerLink link;
};

PrivateCups::PrivateCups() = default;
PrivateCups::~PrivateCups() = default;

bool PrivateCups::start(std::string& error)
{
    remote = std::make_shared<Remote>(wire::Message{"cups", extraDirectives});
    if (!remote->link.ok()) {
        error = remote->link.failure();
        remote.reset();
        return false;
    }
    listenPort = remote->link.port();
    pid = 1;  // running: the scheduler's process belongs to the peer host
    return true;
}

void PrivateCups::stop()
{
    remote.reset();
    pid = -1;
}

bool PrivateCups::setFrozen(bool frozen) { return remote && remote->link.done({"frozen", wire::flag(frozen)}); }

std::string PrivateCups::server() const { return "127.0.0.1:" + std::to_string(listenPort); }

std::string PrivateCups::errorLog() const { return "(the scheduler's log stays with the peer host)"; }

bool PrivateCups::addRawQueue(const std::string& queue, std::uint16_t printerPort, std::string& error)
{
    if (!remote) return (error = "the scheduler is not running", false);
    return remote->link.done({"queue", queue, std::to_string(printerPort)}, error);
}

bool PrivateCups::addQueue(const std::string& queue, const std::string& deviceUri, std::string& error)
{
    if (!remote) return (error = "the scheduler is not running", false);
    return remote->link.done({"device", queue, deviceUri}, error);
}

bool PrivateCups::setAccepting(const std::string& queue, bool accepting, std::string& error)
{
    if (!remote) return (error = "the scheduler is not running", false);
    return remote->link.done({"accepting", queue, wire::flag(accepting)}, error);
}

void PrivateCups::useForThisProcess() const
{
    ::SetEnvironmentVariableA("CUPS_SERVER", server().c_str());
}

std::vector<PrivateCups::Job> PrivateCups::jobs(const std::string& queue, bool activeOnly, bool* ok) const
{
    std::vector<Job> listed;
    wire::Message reply;
    const bool asked = remote && remote->link.ask({"jobs", queue, wire::flag(activeOnly)}, reply) &&
                       reply.size() >= 2 && reply[0] == "jobs" && reply[1] == "1";
    if (ok != nullptr) *ok = asked;
    if (!asked) return listed;
    for (std::size_t i = 2; i + 3 < reply.size(); i += 4) {
        Job job;
        job.id = std::stoi(reply[i]);
        job.queue = reply[i + 1];
        job.state = std::stoi(reply[i + 2]);
        job.title = reply[i + 3];
        listed.push_back(std::move(job));
    }
    return listed;
}

bool PrivateCups::waitForIdle(const std::string& queue, std::chrono::milliseconds timeout) const
{
    return remote && remote->link.done({"idle", queue, std::to_string(timeout.count())});
}

}  // namespace kestrova::test
