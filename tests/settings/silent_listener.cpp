/*
 * Makes a loopback listener whose accept queue stays full: it never accepts, and up to eight
 * non-blocking connections are opened until one is still pending after 300 ms, which sets full.
 * The filler sockets stay open until the destructor closes them along with the listener.
 */
#include "silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova::testing {

SilentListener::SilentListener()
{
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel pick a port, and getsockname writes it back into address for the
    // fillers to use. Any failure leaves full false.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(listener, 0) != 0) {
        return;
    }
    listenPort = ntohs(address.sin_port);
    // Fill the queue: connect until an attempt stays unanswered for a while.
    for (int i = 0; i < 8 && !full; ++i) {
        int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (client < 0) return;
        fillers.push_back(client);
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd entry{client, POLLOUT, 0};
        full = poll(&entry, 1, 300) == 0;
    }
}

SilentListener::~SilentListener()
{
    for (int fd : fillers) close(fd);
    if (listener >= 0) close(listener);
}

}  // namespace kestrova::testing
