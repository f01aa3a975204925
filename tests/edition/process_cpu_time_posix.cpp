/*
 * Sums the user and system time that getrusage reports for the whole process.
 */
#include "process_cpu_time.h"

#include <sys/resource.h>

namespace kestrova::test {

std::chrono::milliseconds processCpuTime()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Sub-millisecond remainders are dropped: 2500 microseconds add 2 ms.
    auto ms = [](const timeval& tv) { return tv.tv_sec * 1000LL + tv.tv_usec / 1000; };
    return std::chrono::milliseconds(ms(usage.ru_utime) + ms(usage.ru_stime));
}

}  // namespace kestrova::test
