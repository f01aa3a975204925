// The first opening of the "Root" store in a Wine process copies the host's root certificates
// into the registry, holding a named semaphore that every process of the Wine session waits
// for. A semaphore is not released when its holder is killed: a kill inside that copy would
// leave every later process (the next child and every suite after it) waiting forever. The
// copy is made once per process, so the child makes it here, before the test may kill it;
// WinHTTP's certificate checks later find it done. On Windows this is an ordinary open.

#include <windows.h>
#include <wincrypt.h>

#include "crash_child_setup.h"

namespace kestrova::test {

void settleSharedSystemState()
{
    if (HCERTSTORE root = CertOpenSystemStoreW(0, L"Root"); root != nullptr) CertCloseStore(root, 0);
}

}  // namespace kestrova::test
