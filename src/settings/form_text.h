#pragma once
// Reading the settings form's fields: trimming and bounded numbers.

#include <string>

namespace kestrova {

// Removes leading and trailing spaces, tabs, carriage returns and line feeds.
std::u16string trimFormText(const std::u16string& text);

// The trimmed text as a whole base-10 integer (an optional leading sign, nothing after the
// digits) between 1 and maximum inclusive.
bool parseBoundedInteger(const std::u16string& text, int maximum, int& value);

}  // namespace kestrova
