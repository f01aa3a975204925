/*
 * Returns a Win32 error code, not an errno value, for the same case.
 */
#include "system_errors.h"

#include <windows.h>

namespace kestrova::test {

int directoryInTheWayError() { return ERROR_ACCESS_DENIED; }

}  // namespace kestrova::test
