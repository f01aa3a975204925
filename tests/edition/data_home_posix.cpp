/*
 * Sets XDG_DATA_HOME, replacing any earlier value, to move the data folder; reset unsets it.
 */
#include "data_home.h"

#include <cstdlib>

namespace kestrova::test {

void useDataHome(const std::string& path) { setenv("XDG_DATA_HOME", path.c_str(), 1); }

void resetDataHome() { unsetenv("XDG_DATA_HOME"); }

}  // namespace kestrova::test
