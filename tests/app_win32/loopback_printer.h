#pragma once
// A receipt printer on loopback inside the test program: it accepts one connection, keeps
// every byte, and closes its side only when the test lets it, so the sender's wait for the
// printer can be watched.

#include <winsock2.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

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

}  // namespace kestrova::test
