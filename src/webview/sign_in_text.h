#pragma once
// Base64 conversions of the saved sign-in. The sign-in travels as UTF-8 inside Base64
// between the page, the file and the in-memory UTF-16 values; its text goes through the
// lenient UTF conversions (service/utf_conversion.h), so a damaged value is replaced rather
// than refused and can never abort a load or a capture.

#include <string>

namespace kestrova {

// Standard alphabet with '=' padding and no line breaks; empty input gives empty text.
std::string Base64Encode(const std::string& bytes);
// Empty or undecodable text gives empty bytes.
std::string Base64Decode(const std::string& text);

}  // namespace kestrova
