#pragma once
// A receipt printer on loopback inside the test program: it accepts one connection, keeps
// every byte, and closes its side only when the test lets it, so the sender's wait for the
// printer can be watched.

#include <winsock2.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::test {

class LoopbackPrinter {
public:
    LoopbackPrinter();
    ~LoopbackPrinter();
    LoopbackPrinter(const LoopbackPrinter&) = delete;
    LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;

    unsigned short port() const { return boundPort; }
    // Waits until the sender has sent everything and half-closed; the bytes received.
    bool waitForEndOfReceipt(std::string& bytes);
    // Lets the printer close its side.
    void release();

    // A loopback port on which nothing listens (connections are refused).
    static unsigned short refusedPort();

private:
    void serve();

    SOCKET listener = INVALID_SOCKET;
    unsigned short boundPort = 0;
    std::thread server;
    std::mutex mutex;
    std::condition_variable changed;
    std::string received;
    bool ended = false;
    bool released = false;
};

// A loopback port that never answers a connection: a listener whose queue is full, so
// further connection attempts stay unanswered.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    unsigned short port() const { return listenPort; }
    bool silent() const { return full; }

private:
    SOCKET listener = INVALID_SOCKET;
    std::vector<SOCKET> fillers;
    unsigned short listenPort = 0;
    bool full = false;
};

}  // namespace kestrova::test
