// The temporary folders of the test support for the Windows suites (the rest of that support
// serves Linux peers and is not built for Windows).

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "test_ca.h"

namespace kestrova::test {

std::string makeTemporaryDirectory(const std::string& prefix)
{
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) throw std::runtime_error("no temporary folder: " + error.message());
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::filesystem::path candidate =
            base / (prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + "-" +
                    std::to_string(attempt));
        if (std::filesystem::create_directory(candidate, error)) return candidate.string();
    }
    throw std::runtime_error("cannot create a temporary directory for " + prefix);
}

void removeDirectoryTree(const std::string& path)
{
    std::error_code ignored;
    if (path.empty()) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
        SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(path, ignored);
}

}  // namespace kestrova::test
