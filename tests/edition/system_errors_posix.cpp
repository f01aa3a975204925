/*
 * Returns the errno value that the portable suites compare failures against.
 */
#include "system_errors.h"

#include <cerrno>

namespace kestrova::test {

int directoryInTheWayError() { return EISDIR; }

}  // namespace kestrova::test
