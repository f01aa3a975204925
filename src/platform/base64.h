#pragma once
// Strict Base64: standard alphabet, '=' padding. Anything outside the alphabet is invalid.

#include <string>

namespace kestrova {

std::string base64Encode(const std::string& bytes);
// False for invalid input; bytes is left empty then. Invalid: any character outside the
// alphabet (whitespace included), a length that is not a multiple of four, padding anywhere
// but in the last one or two places, and padding bits that are not zero.
bool base64Decode(const std::string& text, std::string& bytes);

}  // namespace kestrova
