#include "crash_child_setup.h"

namespace kestrova::test {

// Nothing of the Linux edition's libraries is shared between processes.
void settleSharedSystemState() {}

}  // namespace kestrova::test
