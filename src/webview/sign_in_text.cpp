#include "webview/sign_in_text.h"

#include "platform/base64.h"

namespace kestrova {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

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

std::string Base64Encode(const std::string& bytes)
{
    if (bytes.empty()) return {};
    return base64Encode(bytes);
}

std::string Base64Decode(const std::string& text)
{
    std::string bytes;
    if (text.empty() || !base64Decode(text, bytes)) return {};
    return bytes;
}

std::u16string signInUtf8ToWide(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    const std::size_t size = text.size();
    auto byteAt = [&text](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = byteAt(i);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        // The second byte's range also rules out overlong forms, encoded surrogates and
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
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // A truncated or broken sequence is replaced as one unit: the lead byte and the
        // continuation bytes that were valid so far (the maximal subpart).
        std::size_t taken = 1;
        bool complete = true;
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= size) {
                complete = false;
                break;
            }
            const unsigned char next = byteAt(i + k);
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (next < min || next > max) {
                complete = false;
                break;
            }
            cp = (cp << 6) | (next & 0x3F);
            ++taken;
        }
        i += taken;
        if (!complete) {
            out.push_back(kReplacement);
            continue;
        }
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

std::string signInWideToUtf8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size() * 3);
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

}  // namespace kestrova
