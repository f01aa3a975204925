#pragma once
// What the whole-file suite expects of each edition's file system (atomic_file_posix_test.cpp,
// atomic_file_win32_test.cpp), and the scratch folder it works in.

#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "scratch.h"

namespace kestrova::test {

// A file the replacement made is private to the user (mode 0600; hidden on Windows).
void expectPrivateFile(const std::string& path);

// Error numbers of reads that fail: a missing file, and a folder read as a file (0: any).
int missingFileError();
int folderReadError();

// A failure of one step of the replacement, arranged for real or through the step hook.
struct AtomicFailureCase {
    const char* name;
    AtomicWriteStep hooked;  // None: a real failure arranged by prepare
    void (*prepare)(const std::string& path);
    std::string target;  // relative to the scratch folder, which holds a file "blocker"
    AtomicWriteStep step;
    int error;  // 0: any system error
};
std::vector<AtomicFailureCase> atomicFailureCases();

}  // namespace kestrova::test
