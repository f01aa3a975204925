#pragma once
// The system's error numbers that the portable suites expect for failures they arrange.

namespace kestrova::test {

// A directory stands where a file is wanted (opened for reading, moved over, or removed as a
// stale temporary file): EISDIR on Linux, ERROR_ACCESS_DENIED on Windows.
int directoryInTheWayError();

}  // namespace kestrova::test
