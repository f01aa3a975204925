// Winsock sockets; under Wine they are the build machine's, so the full queue drops the SYN
// exactly as on Linux.

#include <winsock2.h>

#include "black_hole.h"

namespace kestrova::test {

namespace {

// Turns the stored integer back into the SOCKET it was made from.
SOCKET asSocket(std::intptr_t value) { return static_cast<SOCKET>(value); }

}  // namespace

BlackHole::BlackHole()
{
    WSADATA data;
    // socketsStarted is set only after WSAStartup succeeds, so the destructor's WSACleanup runs
    // only to match a successful start.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    socketsStarted = true;
    // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket out of any process the test starts.
    const SOCKET listening = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (listening == INVALID_SOCKET) return;
    listener = static_cast<std::intptr_t>(listening);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // Port 0 lets bind choose a free port; getsockname then writes it into address, which both the
    // connect and port() use.
    if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listening, 0) != 0 ||
        getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    const SOCKET filling = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (filling == INVALID_SOCKET) return;
    filler = static_cast<std::intptr_t>(filling);
    // boundPort becomes nonzero only once the filler's connection has taken the one queue slot.
    if (connect(filling, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) boundPort = ntohs(address.sin_port);
}

BlackHole::~BlackHole()
{
    // -1 marks a socket that was never opened.
    if (filler != -1) closesocket(asSocket(filler));
    if (listener != -1) closesocket(asSocket(listener));
    if (socketsStarted) WSACleanup();
}

}  // namespace kestrova::test
