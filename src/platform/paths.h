#pragma once
// Per-user folders of the program.

#include <string>

namespace kestrova {

// The user's local application data folder ($XDG_DATA_HOME, else ~/.local/share; on Windows
// the shell's Local AppData folder); empty when it cannot be determined.
std::string localAppDataDirectory();
// localAppDataDirectory() + the edition's separator + "KestrovaDesktopNative"; empty when the
// base is unknown.
std::string programDataDirectory();
// Test seam: when path is not empty, localAppDataDirectory() answers it instead of asking
// the system, for this process only. Empty restores the system's answer.
void setLocalAppDataOverride(const std::string& path);
// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config); empty when it cannot
// be determined. Holds things that must stay apart from the data directory (the protection
// key, the autostart entry).
std::string userConfigDirectory();
// Creates a directory with all missing parents (new ones with mode 0700); an existing
// directory is success. On failure sets errorCode to the errno value.
bool createDirectories(const std::string& path, int& errorCode);
// The directory that holds the running executable, without a trailing separator; empty
// when it cannot be determined.
std::string executableDirectory();
// directory + the edition's separator ('/' or '\\') + name.
std::string joinPath(const std::string& directory, const std::string& name);
std::u16string joinPath(const std::u16string& directory, const std::u16string& name);

}  // namespace kestrova
