// One table shape for texts the reader must accept or refuse; json_parse_test.cpp and
// json_structure_test.cpp each instantiate it with their own cases.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kestrova {

struct ParseCase {
    const char* name;
    std::string text;
    bool accepted;
};

// Names the case in test listings instead of dumping its bytes.
inline void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class JsonAcceptance : public ::testing::TestWithParam<ParseCase> {};

}  // namespace kestrova
