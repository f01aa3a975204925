#include <winsock2.h>

#include "http_test_fixture.h"

namespace kestrova::test {

std::uint16_t closedLoopbackPort()
{
    WSADATA data;
    // Winsock must be started before socket() and is cleaned up after the probe is closed, once
    // only the saved port is needed.
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ::closesocket(probe);
    WSACleanup();
    return ntohs(address.sin_port);
}

}  // namespace kestrova::test
