#pragma once
// Per-user folders of the program.

#include <string>

namespace kestrova {

// The user's local application data folder ($XDG_DATA_HOME, else ~/.local/share); empty
// when it cannot be determined.
std::string localAppDataDirectory();
// localAppDataDirectory() + "/KestrovaDesktopNative"; empty when the base is unknown.
std::string programDataDirectory();
// Creates a directory with all missing parents; an existing directory is success.
bool createDirectories(const std::string& path, int& errorCode);
// The directory that holds the running executable, without a trailing separator.
std::string executableDirectory();

}  // namespace kestrova
