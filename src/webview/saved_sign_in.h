#pragma once
// The admin sign-in remembered between runs in "credentials.dat".
//
// On disk the file is one protected blob (description "Kestrova Desktop") of this content:
// the user name's UTF-8 byte length N as 4 bytes little-endian, the user name (UTF-8), then
// the password (UTF-8) up to the end. Nothing else: no magic, no version.

#include <string>

namespace kestrova {

// The saved sign-in, empty at start; filled by LoadSavedSignIn, replaced by web messages.
std::u16string& savedUsername();
std::u16string& savedPassword();

// Reads and decrypts credentials.dat from the data directory; every failure leaves both empty.
void LoadSavedSignIn();
// Writes the current user name and password to the file, replacing it atomically: a failed
// or interrupted save leaves the previous file as it was. Failures are silent for the user;
// the result only tells whether the file now holds the values.
bool SaveSignIn();

// The data directory's "credentials.dat"; empty when the data directory is unknown.
std::string credentialsFilePath();

// The plain content of the file and its reading. decodeSignInContent fails (leaving both
// outputs empty) when the content is shorter than 4 bytes or N runs past its end.
std::string encodeSignInContent(const std::string& usernameUtf8, const std::string& passwordUtf8);
bool decodeSignInContent(const std::string& content, std::string& usernameUtf8, std::string& passwordUtf8);

}  // namespace kestrova
