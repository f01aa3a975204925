#pragma once
// User-bound protection of the program's three files. A protected blob can be opened only
// by the same user, never prompts, and carries everything needed to open it again.
//
// Linux edition: AES-256-GCM under a per-user 256-bit master key, created on first use
// from the OS random source in a file only the user can read, kept outside the data
// directory ($XDG_CONFIG_HOME/KestrovaDesktopNative/protection.key, else ~/.config/...).
// Blob: magic "KSTPROTB", version 1, the description (UTF-16LE, after its length), a random 96-bit
// nonce, the ciphertext and the 128-bit tag; everything before the nonce is authenticated.
//
// Windows edition: the Data Protection API (CryptProtectData / CryptUnprotectData with
// CRYPTPROTECT_UI_FORBIDDEN and the description, no entropy); error numbers are the system's.

#include <string>

namespace kestrova {

// Encrypts plain bytes for the current user, creating the user's key on first use. On
// failure returns false and sets errorCode (an errno value, or a Windows error number in
// the Windows edition).
bool protectData(const std::string& plain, const std::u16string& description, std::string& blob, int& errorCode);
// Decrypts a blob made by protectData for the current user. Fails, with plain left empty,
// for another user's blob, a damaged or truncated blob, or arbitrary bytes (EBADMSG), and
// when the user has no key yet (ENOENT). Never creates a key.
bool unprotectData(const std::string& blob, std::string& plain, int& errorCode);

// Where the per-user master key lives (tests point it at a throwaway file to play a second
// user). Empty restores the default location.
void setProtectionKeyFile(const std::string& path);

}  // namespace kestrova
