#pragma once
// The number of descriptors this process has open, for leak checks around a block of calls.

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace kestrova::test {

inline std::size_t openDescriptorCount()
{
    // The directory iterator holds one descriptor of its own while it counts, every time alike.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
}

}  // namespace kestrova::test
