#pragma once
// The admin sign-in remembered between runs in "credentials.dat".

#include <string>

namespace kestrova {

// The saved sign-in, empty at start; filled by LoadSavedSignIn, replaced by web messages.
std::u16string& savedUsername();
std::u16string& savedPassword();

// Reads and decrypts credentials.dat from the data directory; every failure leaves both empty.
void LoadSavedSignIn();
// Writes the current user name and password to the file.
void SaveSignIn();

}  // namespace kestrova
