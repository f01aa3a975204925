#pragma once
// Gives a suite's process its own Local AppData folder, so that each test has a private data
// directory: $XDG_DATA_HOME in the Linux edition, the platform's override on Windows, where
// the folder comes from the shell and no variable moves it.

#include <string>

namespace kestrova::test {

void useDataHome(const std::string& path);
// Back to the user's own folder.
void resetDataHome();

}  // namespace kestrova::test
