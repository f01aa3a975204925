#pragma once
// Text and Base64 conversions of the saved sign-in. The sign-in travels as UTF-8 inside
// Base64 between the page, the file and the in-memory UTF-16 values; malformed text is
// replaced rather than refused, so a damaged value can never abort a load or a capture.

#include <string>

namespace kestrova {

// Standard alphabet with '=' padding and no line breaks; empty input gives empty text.
std::string Base64Encode(const std::string& bytes);
// Empty or undecodable text gives empty bytes.
std::string Base64Decode(const std::string& text);

// UTF-8 to UTF-16 and back. Every malformed sequence (and every lone surrogate) becomes
// U+FFFD; empty input gives empty output.
std::u16string signInUtf8ToWide(const std::string& text);
std::string signInWideToUtf8(const std::u16string& text);

}  // namespace kestrova
