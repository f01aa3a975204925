// Strict UTF-8 <-> UTF-16 conversions. Any invalid input (overlong forms, encoded or lone
// surrogates, code points above U+10FFFF, truncated sequences, stray continuation bytes)
// gives an empty result: there is no replacement character.

#include <cstddef>

#include "service/json.h"

namespace kestrova {

std::u16string utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    const std::size_t size = text.size();
    std::size_t i = 0;
    auto byteAt = [&text](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    while (i < size) {
        unsigned char lead = byteAt(i);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        // Allowed range of the second byte; it excludes overlong forms, encoded surrogates
        // and values above U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return {};
        }
        if (size - i < length) return {};
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char next = byteAt(i + k);
            unsigned char min = k == 1 ? low : 0x80;
            unsigned char max = k == 1 ? high : 0xBF;
            if (next < min || next > max) return {};
            cp = (cp << 6) | (next & 0x3F);
        }
        i += length;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16ToUtf8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size() * 3);
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        char32_t cp = text[i];
        if (cp >= 0xDC00 && cp <= 0xDFFF) return {};
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= size) return {};
            char32_t second = text[i + 1];
            if (second < 0xDC00 || second > 0xDFFF) return {};
            cp = 0x10000 + ((cp - 0xD800) << 10) + (second - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace kestrova
