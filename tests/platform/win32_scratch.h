#pragma once
// A private folder under the user's temporary folder for the Windows suites, removed with its
// contents; paths use the system's separator.

#include <windows.h>

#include <filesystem>
#include <string>

#include "file_bytes.h"

namespace kestrova::test {

class Win32Scratch {
public:
    Win32Scratch()
    {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            std::filesystem::path candidate =
                base / ("kestrova-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt));
            if (std::filesystem::create_directory(candidate, error)) path_ = candidate.string();
        }
    }
    Win32Scratch(const Win32Scratch&) = delete;
    Win32Scratch& operator=(const Win32Scratch&) = delete;
    ~Win32Scratch()
    {
        std::error_code ignored;
        if (path_.empty()) return;
        // Hidden and read-only files must not keep the folder from being removed.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

inline DWORD attributesOf(const std::string& path)
{
    return GetFileAttributesW(std::filesystem::path(path).c_str());
}

}  // namespace kestrova::test
