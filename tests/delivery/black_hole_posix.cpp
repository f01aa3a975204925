/*
 * Sets up the black hole on Linux: a loopback listener with backlog 0 on a port the kernel picks,
 * then one connection that fills its queue. The port is published only once that connection
 * succeeds, so any earlier failure leaves port() at 0, and the destructor closes whichever sockets
 * were opened.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "black_hole.h"

namespace kestrova::test {

BlackHole::BlackHole()
{
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address keeps port 0 so bind picks a free port, and getsockname writes that port back
    // for the connect below.
    socklen_t length = sizeof address;
    const int fd = static_cast<int>(listener);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 0) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler >= 0 && connect(static_cast<int>(filler), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        boundPort = ntohs(address.sin_port);
    }
}

BlackHole::~BlackHole()
{
    if (filler >= 0) close(static_cast<int>(filler));
    if (listener >= 0) close(static_cast<int>(listener));
}

}  // namespace kestrova::test
