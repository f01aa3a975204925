#pragma once
// The test hooks of the atomic writer, shared by both editions' writers.

#include <string>

#include "platform/atomic_file.h"

namespace kestrova {

// False when a test hook refuses this step of replacing path: the step hook for every step,
// and the older whole-write hook for Replace. Touches no error number.
bool atomicWriteStepAllowed(const std::string& path, AtomicWriteStep step);

}  // namespace kestrova
