#pragma once
// A loopback port whose accept queue is full: connection attempts hang unanswered (the kernel
// drops the SYN), so a sender is held after its delivery intent was saved and before any byte
// can leave. The sockets are the edition's (black_hole_posix.cpp, black_hole_win32.cpp).

#include <cstdint>

namespace kestrova::test {

class BlackHole {
public:
    BlackHole();
    ~BlackHole();
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    // 0 when the port could not be set up.
    std::uint16_t port() const { return boundPort; }

private:
    std::uint16_t boundPort = 0;
    // A listener that never accepts, with backlog 0, and the one connection that fills its queue.
    std::intptr_t listener = -1;
    std::intptr_t filler = -1;
    bool socketsStarted = false;  // Winsock was started for this object (Windows edition)
};

}  // namespace kestrova::test
