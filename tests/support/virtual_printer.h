#pragma once
// A virtual ESC/POS receipt printer for tests and the sandbox: a TCP listener on an ephemeral
// loopback port (127.0.0.1, optionally also ::1 on the same port) that records the bytes of
// every connection it accepts. By default it never writes to its peers and closes its side
// once the sender has closed its own. It can also misbehave the way printers at the counter do:
//
//   Record        read everything until the sender closes (the normal printer)
//   ResetAfter    read exactly resetAfterBytes bytes (0: none), then reset the connection
//   Stall         accept and never read; the connection stays open until the printer is
//                 destroyed, so the sender's buffers fill up
//   ReadSlowly    read at most slowChunk bytes every slowInterval
//
// and, with any of them, send status bytes unasked as soon as it accepts (statusBytes), read
// through a small receive buffer (receiveBuffer), start reading late (firstReadAfter), or never
// close its side (keepsOpen). It can also refuse connections altogether: while refusing, the
// port stays bound by this printer but does not listen, so every attempt is refused at once.
//
// One background thread serves all connections. Every accessor is thread-safe; the wait
// helpers block until a condition holds or a deadline passes and return whether it held.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::test {

class VirtualPrinter {
public:
    enum class Behaviour { Record, ResetAfter, Stall, ReadSlowly };

    struct Options {
        bool ipv4 = true;
        bool ipv6 = false;  // also listen on [::1] with the same port number
        Behaviour behaviour = Behaviour::Record;
        std::size_t resetAfterBytes = 0;
        std::size_t slowChunk = 4096;
        std::chrono::milliseconds slowInterval{10};
        bool refusing = false;  // start with the listeners closed
        std::string statusBytes;  // written to every connection as soon as it is accepted
        int receiveBuffer = 0;    // SO_RCVBUF of accepted connections; 0: the system's
        std::chrono::milliseconds firstReadAfter{0};  // reading starts this long after accepting
        bool keepsOpen = false;   // once the sender has closed its side, keep this one open
                                  // until the printer is destroyed
        std::uint16_t port = 0;  // a fixed port (the sandbox's printers); 0: an ephemeral one
    };

    // One accepted connection as the printer saw it.
    struct Connection {
        std::string bytes;
        bool closedBySender = false;  // the sender shut down or closed its side in order
        bool reset = false;           // this printer reset it (ResetAfter)
        bool resetBySender = false;   // the sender reset it (reading failed with a reset)
        bool ended = false;           // no longer served (closed by the sender, reset, or errored)
    };

    VirtualPrinter();
    explicit VirtualPrinter(Options options);
    ~VirtualPrinter();

    VirtualPrinter(const VirtualPrinter&) = delete;
    VirtualPrinter& operator=(const VirtualPrinter&) = delete;

    // False when the listeners could not be set up; error() then says why.
    bool ok() const { return startError.empty(); }
    const std::string& error() const { return startError; }
    std::uint16_t port() const { return listenPort; }

    // Applies to connections accepted from now on.
    void setBehaviour(Behaviour behaviour, std::size_t resetAfterBytes = 0);
    // Stops (true) or resumes (false) listening on the same port; false on failure.
    bool setRefusing(bool refusing);

    std::size_t connectionCount() const;
    std::vector<Connection> connections() const;
    // The bytes of connection i ("" when there is none).
    std::string received(std::size_t i) const;
    // All bytes of all connections, in the order the connections were accepted.
    std::string allBytes() const;
    std::size_t totalBytes() const;

    bool waitForConnections(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForBytes(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until `count` connections have ended (closed by the sender or reset).
    bool waitForEnded(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Client;
    struct Listener;

    bool bindAll(std::string& error);
    bool applyRefusing(bool refusing);
    void serve();
    void acceptFrom(int listenerFd, std::vector<Client>& clients);
    // Reads what the behaviour allows; returns false when the client is finished.
    bool readFrom(Client& client, std::vector<char>& buffer, std::vector<int>& heldOpen);
    void endClient(Client& client, bool closedBySender, bool reset, bool resetBySender = false);
    void wake() const;

    Options options;
    std::uint16_t listenPort = 0;
    std::string startError;

    int wakeFd = -1;
    // Owned by the serving thread once it runs.
    std::vector<Listener> sockets;
    std::thread worker;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    // Guarded by lock.
    std::vector<Connection> records;
    Behaviour behaviour = Behaviour::Record;
    std::size_t resetAfterBytes = 0;
    bool stopping = false;
    bool refusingWanted = false;
    std::uint64_t refusingRequests = 0;
    std::uint64_t refusingApplied = 0;
    bool refusingResult = true;

    // The Windows edition's tests under Wine: the printer runs in the native peer host and
    // this object only drives it (virtual_printer_remote.cpp).
    struct Remote;
    std::shared_ptr<Remote> remote;
};

}  // namespace kestrova::test
