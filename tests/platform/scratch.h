#pragma once
// The edition's scratch folder for the platform suites, as Scratch: a private folder under the
// temporary folder, removed with its contents.

#if KESTROVA_EDITION_WINDOWS
#include "win32_scratch.h"
#else
#include "scratch_directory.h"
#endif

namespace kestrova::test {

#if KESTROVA_EDITION_WINDOWS
using Scratch = Win32Scratch;
#else
using Scratch = ScratchDirectory;
#endif

}  // namespace kestrova::test
