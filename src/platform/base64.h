#pragma once
// Strict Base64: standard alphabet, '=' padding. Anything outside the alphabet is invalid.

#include <string>

namespace kestrova {

std::string base64Encode(const std::string& bytes);
// False for invalid input; bytes is left empty then.
bool base64Decode(const std::string& text, std::string& bytes);

}  // namespace kestrova
