/*
 * Trims settings-form fields of ASCII whitespace and reads a trimmed field as a whole decimal
 * integer from 1 to a given maximum, rejecting any other character.
 */
#include "settings/form_text.h"

namespace kestrova {

namespace {

bool isFormSpace(char16_t unit) { return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n'; }

}  // namespace

std::u16string trimFormText(const std::u16string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isFormSpace(text[begin])) ++begin;
    while (end > begin && isFormSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool parseBoundedInteger(const std::u16string& text, int maximum, int& value)
{
    std::u16string trimmed = trimFormText(text);
    std::size_t position = 0;
    bool negative = false;
    if (position < trimmed.size() && (trimmed[position] == u'+' || trimmed[position] == u'-')) {
        negative = trimmed[position] == u'-';
        ++position;
    }
    if (position == trimmed.size()) return false;
    // Digits beyond the maximum only need to be recognised as too large, not kept.
    long long magnitude = 0;
    for (; position < trimmed.size(); ++position) {
        char16_t unit = trimmed[position];
        if (unit < u'0' || unit > u'9') return false;
        // Accumulation stops once the value passes maximum, so with maximum 99 the text "123456"
        // stops at 123 and is still rejected, and the long long cannot overflow even when maximum
        // is INT_MAX.
        if (magnitude <= maximum) magnitude = magnitude * 10 + (unit - u'0');
    }
    // A leading minus always fails here, even for "-0", and so does zero.
    if (negative || magnitude < 1 || magnitude > maximum) return false;
    value = static_cast<int>(magnitude);
    return true;
}

}  // namespace kestrova
