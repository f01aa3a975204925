#include "posix_compat_win32.h"

#include <direct.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

extern "C" int setenv(const char* name, const char* value, int overwrite)
{
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '=') != nullptr || value == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (!overwrite && std::getenv(name) != nullptr) return 0;
    // An empty value would remove the variable on Windows; POSIX keeps it set and empty, and
    // the suites use that to mean "set but not usable", which this edition does not read.
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

extern "C" int unsetenv(const char* name)
{
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '=') != nullptr) {
        errno = EINVAL;
        return -1;
    }
    return _putenv_s(name, "") == 0 ? 0 : -1;
}

extern "C" char* mkdtemp(char* pattern)
{
    const std::size_t length = pattern == nullptr ? 0 : std::strlen(pattern);
    if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = length - 6; i < length; ++i) pattern[i] = kLetters[pick(random)];
        if (_mkdir(pattern) == 0) return pattern;
        if (errno != EEXIST) return nullptr;
    }
    errno = EEXIST;
    return nullptr;
}
