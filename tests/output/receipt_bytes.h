#pragma once
// Receipt bytes for the transport suites: every value in an order that shows a dropped,
// repeated or reordered piece (xorshift from a fixed start, so runs repeat).

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrova::test {

inline std::string receiptOf(std::size_t size, std::uint32_t start = 0x9e3779b9u)
{
    std::string bytes(size, '\0');
    std::uint32_t state = start;
    for (std::size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace kestrova::test
