/*
 * Sums kernel and user time from GetProcessTimes, and reports zero if the call fails.
 */
#include "process_cpu_time.h"

#include <windows.h>

namespace kestrova::test {

std::chrono::milliseconds processCpuTime()
{
    FILETIME created{}, ended{}, kernel{}, user{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user)) {
        return std::chrono::milliseconds(0);
    }
    // Joins the two 32-bit halves into one count of 100 ns units.
    auto hundredNs = [](const FILETIME& t) {
        return (static_cast<long long>(t.dwHighDateTime) << 32) | static_cast<long long>(t.dwLowDateTime);
    };
    // Dividing by 10000 gives whole milliseconds.
    return std::chrono::milliseconds((hundredNs(kernel) + hundredNs(user)) / 10000);
}

}  // namespace kestrova::test
