#pragma once
// The CPU time this process has used so far, all threads, user and system: to see whether
// anything busy-loops while the suite waits.

#include <chrono>

namespace kestrova::test {

std::chrono::milliseconds processCpuTime();

}  // namespace kestrova::test
