/*
 * Moves the data folder through the platform's override, since no environment variable does it
 * here.
 */
#include "data_home.h"

#include "platform/paths.h"

namespace kestrova::test {

void useDataHome(const std::string& path) { setLocalAppDataOverride(path); }

void resetDataHome() { setLocalAppDataOverride({}); }

}  // namespace kestrova::test
