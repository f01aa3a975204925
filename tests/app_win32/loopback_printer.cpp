/*
 * Provides two loopback peers for tests of a sender. LoopbackPrinter listens on a free port and
 * runs serve on its own thread. serve takes one connection, appends each received chunk under the
 * mutex, marks the receipt ended, and then waits for release before it closes. A test reads the
 * bytes with waitForEndOfReceipt. The destructor releases the printer and closes the listener
 * before it joins, so the thread always finishes. SilentListener keeps a small listen queue
 * filled, so that later connections go unanswered.
 */
#include "loopback_printer.h"

#include <ws2tcpip.h>

#include <chrono>

namespace kestrova::test {

namespace {

// Binding to port 0 lets the system choose a free port, and getsockname reads the chosen port back
// into the caller's variable.
SOCKET boundLoopbackSocket(unsigned short& port)
{
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return socket;
}

struct Winsock {
    Winsock()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};

}  // namespace

LoopbackPrinter::LoopbackPrinter()
{
    // Each function-local Winsock starts Winsock once, on first use, and cleans it up at program
    // exit.
    static Winsock winsock;
    listener = boundLoopbackSocket(boundPort);
    listen(listener, 4);
    server = std::thread([this] { serve(); });
}

LoopbackPrinter::~LoopbackPrinter()
{
    release();
    closesocket(listener);  // ends a pending accept
    server.join();
}

void LoopbackPrinter::serve()
{
    SOCKET connection = accept(listener, nullptr, nullptr);
    if (connection == INVALID_SOCKET) return;
    char buffer[1024];
    int got = 0;
    // The loop ends when recv returns 0, which means the sender half-closed, or when recv fails.
    while ((got = recv(connection, buffer, sizeof buffer, 0)) > 0) {
        std::lock_guard lock(mutex);
        received.append(buffer, static_cast<std::size_t>(got));
    }
    std::unique_lock lock(mutex);
    ended = true;
    changed.notify_all();
    // Keeps the connection open until release, so the sender's wait for the printer's close can be
    // observed.
    changed.wait(lock, [this] { return released; });
    closesocket(connection);
}

bool LoopbackPrinter::waitForEndOfReceipt(std::string& bytes)
{
    std::unique_lock lock(mutex);
    // Returns false after 15 seconds without an end, but still copies the bytes received so far.
    bool done = changed.wait_for(lock, std::chrono::seconds(15), [this] { return ended; });
    bytes = received;
    return done;
}

void LoopbackPrinter::release()
{
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
}

unsigned short LoopbackPrinter::refusedPort()
{
    static Winsock winsock;
    unsigned short port = 0;
    SOCKET socket = boundLoopbackSocket(port);
    // Closing the socket right after binding leaves a port that is known to be free, with no
    // listener on it.
    closesocket(socket);
    return port;
}

SilentListener::SilentListener()
{
    static Winsock winsock;
    listener = boundLoopbackSocket(listenPort);
    if (listen(listener, 0) == SOCKET_ERROR) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listenPort);
    // Fill the queue: connect until an attempt stays unanswered for a while.
    for (int i = 0; i < 8 && !full; ++i) {
        SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (client == INVALID_SOCKET) return;
        fillers.push_back(client);
        u_long nonBlocking = 1;
        ioctlsocket(client, FIONBIO, &nonBlocking);
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(client, &writable);
        // A connect still pending after 300 ms counts as unanswered: select returns 0, which sets
        // full and ends the loop. The loop makes at most 8 attempts.
        timeval wait{0, 300000};
        full = select(0, nullptr, &writable, nullptr, &wait) == 0;
    }
}

SilentListener::~SilentListener()
{
    // Each filler connection stays open until this point, so the queue stays full for the
    // listener's whole life.
    for (SOCKET client : fillers) closesocket(client);
    closesocket(listener);
}

}  // namespace kestrova::test
