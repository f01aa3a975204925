/*
 * Two RAII helpers for the POSIX tests. ScratchDirectory makes a uniquely named directory under
 * the temporary folder with mkdtemp and removes the whole tree when destroyed. ScopedEnvironment
 * sets or unsets one environment variable and restores its earlier value or absence when
 * destroyed. Both are non-copyable, so each cleanup runs once; a failed mkdtemp leaves the path
 * empty, which tests assert on before use.
 */
#pragma once
// A private directory under the system's temporary folder, removed with its contents.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "file_bytes.h"

namespace kestrova::test {

class ScratchDirectory {
public:
    ScratchDirectory()
    {
        // mkdtemp replaces the six X's in place, so the pattern buffer itself becomes the created
        // path.
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory()
    {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    // Joins with "/" and does not check the name, so a name with leading separators is passed
    // through as given.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets an environment variable for one scope and restores the previous state.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        // The old value is copied before setenv, since the pointer getenv returns may not stay
        // valid after the environment changes.
        const char* old = std::getenv(name);
        if (old != nullptr) {
            hadValue_ = true;
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment()
    {
        if (hadValue_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::string old_;
    bool hadValue_ = false;
};

}  // namespace kestrova::test
