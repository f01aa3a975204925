#pragma once
// Starting with the user's session: an XDG autostart entry "kestrova.desktop", rewritten on
// every start with the path of the running executable.

#include <QString>

namespace kestrova {

// $XDG_CONFIG_HOME/autostart when that variable holds an absolute path, else
// ~/.config/autostart.
QString autostartDirectory();
// The entry's full path in autostartDirectory().
QString autostartEntryPath();

// The executable path as one quoted argument of an Exec key, with the escaping that desktop
// entries require inside quotes and in string values.
QString quotedExecArgument(const QString& executablePath);
// The whole entry for this executable.
QByteArray autostartEntry(const QString& executablePath);

// Writes the entry for executablePath, replacing what is there. Returns whether it was
// written; start-up ignores the result.
bool writeAutostartEntry(const QString& executablePath);
// Start-up's step: the entry for the running executable; every failure is silent.
void RegisterAutostart();

}  // namespace kestrova
