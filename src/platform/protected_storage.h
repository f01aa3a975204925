#pragma once
// User-bound protection of the program's three files. A protected blob can be opened only
// by the same user, never prompts, and carries everything needed to open it again.

#include <string>

namespace kestrova {

// Encrypts plain bytes for the current user. On failure returns false and sets errorCode
// (an errno value, or a Windows error number in the Windows edition).
bool protectData(const std::string& plain, const std::u16string& description, std::string& blob, int& errorCode);
// Decrypts a blob made by protectData for the current user. Fails, without partial
// output, for another user's blob, a damaged or truncated blob, or arbitrary bytes.
bool unprotectData(const std::string& blob, std::string& plain, int& errorCode);

// Where the per-user master key lives (tests point it at a throwaway file to play a second
// user). Empty restores the default location.
void setProtectionKeyFile(const std::string& path);

}  // namespace kestrova
