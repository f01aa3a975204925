// The strict and the lenient conversions share the decoding of each sequence and the
// encoding of each code point; they differ only in what an invalid sequence does.

#include "service/utf_conversion.h"

#include <cstddef>

namespace kestrova {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One sequence read from the input: the code point when valid, and how many input units
// it covers (for an invalid sequence the maximal subpart, at least one unit).
struct Decoded {
    char32_t cp = 0;
    std::size_t length = 1;
    bool valid = false;
};

Decoded decodeUtf8At(const std::string& text, std::size_t i)
{
    auto byteAt = [&text](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byteAt(i);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    char32_t cp = 0;
    // Allowed range of the second byte; it excludes overlong forms, encoded surrogates and
    // values above U+10FFFF.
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
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) return {0, k, false};
        const unsigned char next = byteAt(i + k);
        const unsigned char min = k == 1 ? low : 0x80;
        const unsigned char max = k == 1 ? high : 0xBF;
        if (next < min || next > max) return {0, k, false};
        cp = (cp << 6) | (next & 0x3F);
    }
    return {cp, length, true};
}

// A surrogate pair or a single unit; a lone surrogate is invalid.
Decoded decodeUtf16At(const std::u16string& text, std::size_t i)
{
    const char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        return {0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00), 2, true};
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return {};
    return {cp, 1, true};
}

void appendUtf16(std::u16string& out, char32_t cp)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

void appendUtf8(std::string& out, char32_t cp)
{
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

}  // namespace

std::u16string utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decodeUtf8At(text, i);
        if (!d.valid) return {};
        appendUtf16(out, d.cp);
        i += d.length;
    }
    return out;
}

std::string utf16ToUtf8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decodeUtf16At(text, i);
        if (!d.valid) return {};
        appendUtf8(out, d.cp);
        i += d.length;
    }
    return out;
}

std::u16string utf8ToUtf16Lenient(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decodeUtf8At(text, i);
        appendUtf16(out, d.valid ? d.cp : kReplacement);
        i += d.length;
    }
    return out;
}

std::string utf16ToUtf8Lenient(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decodeUtf16At(text, i);
        appendUtf8(out, d.valid ? d.cp : kReplacement);
        i += d.length;
    }
    return out;
}

}  // namespace kestrova
