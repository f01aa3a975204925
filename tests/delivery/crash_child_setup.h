#pragma once
// What the crash-safety child does once at start, before it tells the test it is running, so
// that no kill lands where the edition's system keeps state shared by every process.

namespace kestrova::test {

void settleSharedSystemState();

}  // namespace kestrova::test
