/*
 * Encodes bytes as standard padded Base64 and decodes such text back. Decoding refuses foreign
 * characters, misplaced padding and nonzero pad bits. Encoding packs three bytes into a 24-bit
 * group and emits four 6-bit digits. Decoding reverses this through a 256-entry table that is
 * built at compile time from the same alphabet.
 */
#include "platform/base64.h"

#include <array>
#include <cstdint>
#include <utility>

namespace kestrova {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeDecodeTable()
{
    std::array<std::int8_t, 256> table{};
    // -1 marks every byte outside the alphabet, '=' included.
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto kDecode = makeDecodeTable();

}  // namespace

std::string base64Encode(const std::string& bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byteAt = [&bytes](std::size_t index) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Example: 'M','a','n' (0x4D,0x61,0x6E) form 0x4D616E, which splits into digits 19, 22, 5
        // and 46, that is "TWFu".
        std::uint32_t group = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
        out.push_back(kAlphabet[group >> 18 & 0x3F]);
        out.push_back(kAlphabet[group >> 12 & 0x3F]);
        out.push_back(kAlphabet[group >> 6 & 0x3F]);
        out.push_back(kAlphabet[group & 0x3F]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One leftover byte gives two digits and "=="; two give three digits and "=". For example,
        // "M" encodes as "TQ==".
        std::uint32_t group = byteAt(i) << 16 | (rest == 2 ? byteAt(i + 1) << 8 : 0);
        out.push_back(kAlphabet[group >> 18 & 0x3F]);
        out.push_back(kAlphabet[group >> 12 & 0x3F]);
        out.push_back(rest == 2 ? kAlphabet[group >> 6 & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

bool base64Decode(const std::string& text, std::string& bytes)
{
    bytes.clear();
    if (text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    // Only the last group may carry padding; an '=' anywhere else decodes to -1 and fails below.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t digits = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint32_t value = 0;
            if (k < digits) {
                std::int8_t decoded = kDecode[static_cast<unsigned char>(text[i + k])];
                if (decoded < 0) return false;
                value = static_cast<std::uint32_t>(decoded);
            }
            group = group << 6 | value;
        }
        out.push_back(static_cast<char>(group >> 16 & 0xFF));
        if (digits >= 3) out.push_back(static_cast<char>(group >> 8 & 0xFF));
        if (digits == 4) out.push_back(static_cast<char>(group & 0xFF));
        // Bits below the last whole byte must be zero, so that each text has one decoding.
        if ((digits == 2 && (group & 0xFFFF) != 0) || (digits == 3 && (group & 0xFF) != 0)) return false;
    }
    // bytes is assigned only on success, so it stays empty after any failure.
    bytes = std::move(out);
    return true;
}

}  // namespace kestrova
