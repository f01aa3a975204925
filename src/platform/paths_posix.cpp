/*
 * Finds the per-user folders on POSIX from the XDG variables, $HOME or the password database, and
 * builds paths with '/'. localAppDataDirectory consults a process-wide override, guarded by a
 * mutex, before the environment, and programDataDirectory appends the program's folder to that
 * answer. createDirectories creates each missing ancestor in turn. executableDirectory reads the
 * /proc/self/exe link.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace kestrova {

namespace {

// $HOME, else the home directory of the password database entry.
std::string homeDirectory()
{
    const char* home = std::getenv("HOME");
    // A relative or empty $HOME is ignored in favour of the password database.
    if (home != nullptr && home[0] == '/') return home;
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it reports no limit; 16384 bytes are used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return {};
    }
    return found->pw_dir;
}

// An XDG base directory: the variable when it holds an absolute path (relative values are
// to be ignored), else the fallback below the home directory.
std::string xdgDirectory(const char* variable, const char* fallbackBelowHome)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    std::string home = homeDirectory();
    if (home.empty()) return {};
    // Example: home "/home/u" with fallback ".config" gives "/home/u/.config", and a home of "/"
    // gives "/.config".
    if (home.back() != '/') home += '/';
    return home + fallbackBelowHome;
}

bool isDirectory(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::mutex& overrideMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& localAppDataOverride()
{
    static std::string path;
    return path;
}

}  // namespace

std::string localAppDataDirectory()
{
    {
        std::lock_guard<std::mutex> lock(overrideMutex());
        // The override is copied out while the lock is held, so a concurrent
        // setLocalAppDataOverride cannot change it mid-read.
        if (!localAppDataOverride().empty()) return localAppDataOverride();
    }
    return xdgDirectory("XDG_DATA_HOME", ".local/share");
}

void setLocalAppDataOverride(const std::string& path)
{
    std::lock_guard<std::mutex> lock(overrideMutex());
    localAppDataOverride() = path;
}

std::string programDataDirectory()
{
    std::string base = localAppDataDirectory();
    if (base.empty()) return {};
    return base + "/KestrovaDesktopNative";
}

std::string userConfigDirectory() { return xdgDirectory("XDG_CONFIG_HOME", ".config"); }

bool createDirectories(const std::string& path, int& errorCode)
{
    errorCode = 0;
    if (path.empty()) {
        errorCode = ENOENT;
        return false;
    }
    // Walk every prefix that ends before a separator, then the whole path.
    std::size_t end = 0;
    // Example: "/a/b" tries "/a" and then "/a/b". Empty prefixes and prefixes ending in '/' (from
    // a leading, doubled or trailing separator) are skipped, and existing directories are left
    // alone.
    while (end != std::string::npos) {
        end = path.find('/', end + 1);
        std::string prefix = path.substr(0, end);
        if (prefix.empty() || prefix.back() == '/' || isDirectory(prefix)) continue;
        if (mkdir(prefix.c_str(), 0700) == 0) continue;
        int error = errno;
        // EEXIST from a race with another creator is accepted if a directory now stands there; a
        // file in the way is reported as ENOTDIR.
        if (error == EEXIST && isDirectory(prefix)) continue;
        errorCode = error == EEXIST ? ENOTDIR : error;
        return false;
    }
    return true;
}

std::string joinPath(const std::string& directory, const std::string& name) { return directory + "/" + name; }

std::u16string joinPath(const std::u16string& directory, const std::u16string& name)
{
    return directory + u"/" + name;
}

std::string executableDirectory()
{
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink does not terminate its text and truncates silently, so a result that fills the
        // whole buffer may be cut. The buffer then doubles (4096, 8192, ...) and the read is
        // retried.
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(length));
            std::size_t slash = path.rfind('/');
            if (slash == std::string::npos) return {};
            // An executable directly in the root yields "/".
            return slash == 0 ? std::string("/") : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace kestrova
