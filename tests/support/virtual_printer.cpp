#include "virtual_printer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrova::test {

namespace {

constexpr int kBacklog = 64;
// How many fresh port numbers bindAll tries when the second family finds the first one's port
// taken.
constexpr int kBindAttempts = 50;
// Largest single recv; ReadSlowly and ResetAfter ask for less.
constexpr std::size_t kReadBuffer = 256 * 1024;

std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// A loopback TCP socket bound to port (0: any), not yet listening; -1 on failure.
int bindLoopback(int family, std::uint16_t port)
{
    // Non-blocking, so accept and recv in the poll loop return EAGAIN instead of blocking the
    // worker.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (rc != 0) {
        // errno is restored after close so the caller's errnoText and EADDRINUSE check see the
        // bind failure.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Reads back the port the kernel picked for port 0; returns 0 if getsockname fails.
std::uint16_t boundPort(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

}  // namespace

// fd is -1 after a failed rebind; listening separates a listening socket from one only bound to
// hold the port.
struct VirtualPrinter::Listener {
    int family = AF_INET;
    int fd = -1;
    bool listening = false;
};

// Worker-only state; index points into records. got counts bytes against limit for ResetAfter, and
// no read happens before nextRead.
struct VirtualPrinter::Client {
    int fd = -1;
    std::size_t index = 0;
    Behaviour behaviour = Behaviour::Record;
    std::size_t limit = 0;
    std::size_t got = 0;
    std::chrono::steady_clock::time_point nextRead{};
};

VirtualPrinter::VirtualPrinter() : VirtualPrinter(Options{}) {}

// Any failure sets startError and leaves the worker unstarted, and setRefusing then returns false.
VirtualPrinter::VirtualPrinter(Options opts) : options(opts)
{
    behaviour = options.behaviour;
    resetAfterBytes = options.resetAfterBytes;
    if (!options.ipv4 && !options.ipv6) {
        startError = "the virtual printer needs at least one address family";
        return;
    }
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        startError = errnoText("eventfd");
        return;
    }
    if (!bindAll(startError)) return;
    if (!applyRefusing(options.refusing)) {
        startError = errnoText("listen");
        return;
    }
    worker = std::thread([this] { serve(); });
}

// stopping is set under the lock so setRefusing waiters return; the eventfd write ends a poll that
// may have no time-out.
VirtualPrinter::~VirtualPrinter()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    if (worker.joinable()) {
        wake();
        worker.join();
    }
    // serve closes the client and held-open sockets as it leaves, so only listeners and the
    // eventfd remain here.
    for (Listener& listener : sockets) {
        if (listener.fd >= 0) ::close(listener.fd);
    }
    if (wakeFd >= 0) ::close(wakeFd);
}

bool VirtualPrinter::bindAll(std::string& error)
{
    std::vector<int> families;
    if (options.ipv4) families.push_back(AF_INET);
    if (options.ipv6) families.push_back(AF_INET6);
    // The second family must get the port number the first one was given; when that number is
    // taken there, start over with another one.
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        std::vector<Listener> bound;
        // For example, IPv4 gets 40123 but [::1]:40123 is busy: both sockets are closed and a new
        // pair is tried.
        std::uint16_t port = options.port;
        bool retry = false;
        for (int family : families) {
            const int fd = bindLoopback(family, port);
            if (fd < 0) {
                // Only a port this printer chose itself may be given up for another one.
                const bool taken = errno == EADDRINUSE && port != 0 && options.port == 0;
                error = errnoText(family == AF_INET6 ? "bind [::1]" : "bind 127.0.0.1");
                for (Listener& l : bound) ::close(l.fd);
                // A fixed port, or any error other than EADDRINUSE, ends bindAll at once, keeping
                // the error text.
                if (!taken) return false;
                retry = true;
                break;
            }
            // Only the first family learns the port from the kernel; later ones bind that number.
            if (port == 0) port = boundPort(fd);
            bound.push_back(Listener{family, fd, false});
        }
        if (retry) continue;
        sockets = std::move(bound);
        listenPort = port;
        // Clears the text left by an earlier, retried attempt.
        error.clear();
        return true;
    }
    return false;
}

// Runs in the constructor before the worker exists and afterwards only on the worker. Returns
// false if any socket failed, yet still changes the others.
bool VirtualPrinter::applyRefusing(bool refusing)
{
    bool ok = true;
    for (Listener& listener : sockets) {
        if (refusing && listener.listening) {
            // A listening socket cannot stop listening: replace it by a bound one that does not
            // listen, which keeps the port and makes the kernel refuse every attempt.
            ::close(listener.fd);
            // Rebinding uses listenPort right after the close; a failure leaves fd -1, which the
            // other branch binds again.
            listener.fd = bindLoopback(listener.family, listenPort);
            listener.listening = false;
            if (listener.fd < 0) ok = false;
        } else if (!refusing && !listener.listening) {
            if (listener.fd < 0) listener.fd = bindLoopback(listener.family, listenPort);
            // Set before listening, so that accepted connections offer the small window from
            // their first segment on.
            if (listener.fd >= 0 && options.receiveBuffer > 0) {
                ::setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
            }
            if (listener.fd >= 0 && ::listen(listener.fd, kBacklog) == 0) {
                listener.listening = true;
            } else {
                ok = false;
            }
        }
    }
    return ok;
}

// Adds 1 to the eventfd counter to end a poll in serve; several wakes add up and one read clears
// them.
void VirtualPrinter::wake() const
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

void VirtualPrinter::serve()
{
    std::vector<Client> clients;
    std::vector<int> heldOpen;  // connections the sender closed and this printer keeps open
    std::vector<char> buffer(kReadBuffer);
    std::vector<pollfd> polled;
    // owners maps each pollfd back to what it watches, since polled is rebuilt on every pass.
    enum class Kind { Wake, Listener, Client };
    std::vector<std::pair<Kind, std::size_t>> owners;

    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            if (stopping) break;
            // The lock is released around applyRefusing. Only the latest refusingWanted is
            // applied, so quick successive requests collapse into one.
            if (refusingApplied != refusingRequests) {
                const bool wanted = refusingWanted;
                const std::uint64_t request = refusingRequests;
                guard.unlock();
                const bool ok = applyRefusing(wanted);
                guard.lock();
                refusingApplied = request;
                refusingResult = ok;
                changed.notify_all();
            }
        }

        polled.clear();
        owners.clear();
        polled.push_back(pollfd{wakeFd, POLLIN, 0});
        owners.emplace_back(Kind::Wake, 0);
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (!sockets[i].listening) continue;
            polled.push_back(pollfd{sockets[i].fd, POLLIN, 0});
            owners.emplace_back(Kind::Listener, i);
        }
        const auto now = std::chrono::steady_clock::now();
        int timeoutMs = -1;
        // Stalled clients are never polled. A client not yet due shortens the time-out, e.g. 2.3
        // ms left gives 3 ms after rounding up.
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const Client& client = clients[i];
            if (client.behaviour == Behaviour::Stall) continue;
            if (client.nextRead > now) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(client.nextRead - now).count();
                timeoutMs = timeoutMs < 0 ? static_cast<int>(wait) : std::min(timeoutMs, static_cast<int>(wait));
                continue;
            }
            polled.push_back(pollfd{client.fd, POLLIN, 0});
            owners.emplace_back(Kind::Client, i);
        }

        const int ready = ::poll(polled.data(), polled.size(), timeoutMs);
        // EINTR and time-outs start the next pass, which rebuilds the poll set.
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;

        std::vector<std::size_t> finished;
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (polled[i].revents == 0) continue;
            switch (owners[i].first) {
                case Kind::Wake: {
                    std::uint64_t count;
                    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
                    break;
                }
                case Kind::Listener:
                    // acceptFrom only appends, so the client indices in owners stay valid for the
                    // rest of this pass.
                    acceptFrom(polled[i].fd, clients);
                    break;
                case Kind::Client: {
                    Client& client = clients[owners[i].second];
                    if (!readFrom(client, buffer, heldOpen)) finished.push_back(owners[i].second);
                    break;
                }
            }
        }
        // Indices in `finished` ascend; erase from the back so the others stay valid.
        for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
            clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(*it));
        }
    }

    // On stop, open clients are marked ended, neither closed by the sender nor reset.
    for (Client& client : clients) endClient(client, false, false);
    for (int fd : heldOpen) ::close(fd);
}

void VirtualPrinter::acceptFrom(int listenerFd, std::vector<Client>& clients)
{
    // Accepts until EAGAIN, since one readiness event can stand for several queued connections.
    for (;;) {
        const int fd = ::accept4(listenerFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // statusBytes go out once, right after accept; a short or failed send is ignored.
        if (!options.statusBytes.empty()) {
            [[maybe_unused]] const ssize_t n =
                ::send(fd, options.statusBytes.data(), options.statusBytes.size(), MSG_NOSIGNAL);
        }
        Client client;
        client.fd = fd;
        client.nextRead = std::chrono::steady_clock::now() + options.firstReadAfter;
        {
            // Behaviour and limit are copied at accept, so setBehaviour affects only later
            // connections; the record exists before any byte arrives.
            std::lock_guard<std::mutex> guard(lock);
            client.behaviour = behaviour;
            client.limit = resetAfterBytes;
            client.index = records.size();
            records.emplace_back();
        }
        changed.notify_all();
        // A limit of 0 resets at once; reading zero bytes would return 0 and look like the
        // sender's close.
        if (client.behaviour == Behaviour::ResetAfter && client.limit == 0) {
            endClient(client, false, true);
            continue;
        }
        clients.push_back(client);
    }
}

bool VirtualPrinter::readFrom(Client& client, std::vector<char>& buffer, std::vector<int>& heldOpen)
{
    std::size_t want = buffer.size();
    // ResetAfter never reads past the limit, e.g. limit 1000 with 600 got asks for at most 400.
    if (client.behaviour == Behaviour::ResetAfter) want = std::min(want, client.limit - client.got);
    // ReadSlowly reads at most slowChunk bytes, and at least 1 even when slowChunk is 0.
    if (client.behaviour == Behaviour::ReadSlowly) want = std::min(want, std::max<std::size_t>(options.slowChunk, 1));

    const ssize_t n = ::recv(client.fd, buffer.data(), want, 0);
    if (n > 0) {
        client.got += static_cast<std::size_t>(n);
        {
            std::lock_guard<std::mutex> guard(lock);
            records[client.index].bytes.append(buffer.data(), static_cast<std::size_t>(n));
        }
        changed.notify_all();
        if (client.behaviour == Behaviour::ResetAfter && client.got >= client.limit) {
            endClient(client, false, true);
            return false;
        }
        if (client.behaviour == Behaviour::ReadSlowly) {
            client.nextRead = std::chrono::steady_clock::now() + options.slowInterval;
        }
        return true;
    }
    if (n == 0) {
        // A reset that arrives after the data reads as an end of stream; the socket's pending
        // error still tells (ECONNRESET, or EPIPE once the sender's FIN had come first).
        int pending = 0;
        socklen_t length = sizeof pending;
        if (::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 &&
            (pending == ECONNRESET || pending == EPIPE)) {
            endClient(client, false, false, true);
            return false;
        }
        // With keepsOpen the fd moves to heldOpen and client.fd becomes -1, so endClient records
        // the end without closing.
        if (options.keepsOpen) {
            // No longer read, but not closed either: the sender waits for a close in vain.
            heldOpen.push_back(client.fd);
            client.fd = -1;
        }
        endClient(client, true, false);
        return false;
    }
    // Readiness without data keeps the client; other errors end it, with resetBySender only for
    // ECONNRESET.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    endClient(client, false, false, errno == ECONNRESET);
    return false;
}

void VirtualPrinter::endClient(Client& client, bool closedBySender, bool reset, bool resetBySender)
{
    if (reset) {
        // Linger with a zero time-out: close sends RST instead of FIN, as a printer that drops
        // the connection does.
        const linger abortive{1, 0};
        ::setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    // fd is already -1 after a keepsOpen hand-off, so nothing is closed then.
    if (client.fd >= 0) ::close(client.fd);
    client.fd = -1;
    {
        std::lock_guard<std::mutex> guard(lock);
        // index stays valid because records only grows.
        Connection& record = records[client.index];
        record.closedBySender = closedBySender;
        record.reset = reset;
        record.resetBySender = resetBySender;
        record.ended = true;
    }
    changed.notify_all();
}

void VirtualPrinter::setBehaviour(Behaviour newBehaviour, std::size_t newResetAfterBytes)
{
    std::lock_guard<std::mutex> guard(lock);
    behaviour = newBehaviour;
    resetAfterBytes = newResetAfterBytes;
}

bool VirtualPrinter::setRefusing(bool refusing)
{
    // Without a worker no request would ever be applied, so it fails instead of waiting forever.
    if (!worker.joinable()) return false;
    std::unique_lock<std::mutex> guard(lock);
    refusingWanted = refusing;
    const std::uint64_t request = ++refusingRequests;
    wake();
    // The predicate also accepts a later request being applied; false comes back if stopping ends
    // the wait first.
    changed.wait(guard, [&] { return refusingApplied >= request || stopping; });
    return refusingApplied >= request && refusingResult;
}

std::size_t VirtualPrinter::connectionCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return records.size();
}

std::vector<VirtualPrinter::Connection> VirtualPrinter::connections() const
{
    std::lock_guard<std::mutex> guard(lock);
    // Returns a copy, so callers read it without holding the lock.
    return records;
}

std::string VirtualPrinter::received(std::size_t i) const
{
    std::lock_guard<std::mutex> guard(lock);
    // An index past the end gives an empty string.
    return i < records.size() ? records[i].bytes : std::string();
}

std::string VirtualPrinter::allBytes() const
{
    std::lock_guard<std::mutex> guard(lock);
    std::string all;
    // Concatenated in accept order, not arrival order across connections.
    for (const Connection& record : records) all += record.bytes;
    return all;
}

std::size_t VirtualPrinter::totalBytes() const
{
    std::lock_guard<std::mutex> guard(lock);
    std::size_t total = 0;
    for (const Connection& record : records) total += record.bytes.size();
    return total;
}

bool VirtualPrinter::waitForConnections(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(lock);
    // Rechecked on each notify; returns whether the condition held by the time-out.
    return changed.wait_for(guard, timeout, [&] { return records.size() >= count; });
}

bool VirtualPrinter::waitForBytes(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout, [&] {
        std::size_t total = 0;
        for (const Connection& record : records) total += record.bytes.size();
        return total >= count;
    });
}

bool VirtualPrinter::waitForEnded(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout, [&] {
        // ended is set for every way a connection finishes: sender close, reset, error or
        // shutdown.
        return std::count_if(records.begin(), records.end(), [](const Connection& c) { return c.ended; }) >=
               static_cast<std::ptrdiff_t>(count);
    });
}

}  // namespace kestrova::test
