#pragma once
// A file's bytes, read or written whole, for the platform suites of both editions.

#include <fstream>
#include <iterator>
#include <string>

namespace kestrova::test {

inline std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace kestrova::test
