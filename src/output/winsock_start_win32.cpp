/*
 * Calls WSAStartup for version 2.2 once per process, thread-safely, and returns that same result
 * to every caller.
 */
#include "output/winsock_start_win32.h"

#include <winsock2.h>

#include <mutex>

namespace kestrova {

int startWinsockOnce()
{
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data{};
        result = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    return result;
}

}  // namespace kestrova
