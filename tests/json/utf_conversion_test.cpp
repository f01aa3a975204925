// The UTF-8 <-> UTF-16 conversions: valid text converts exactly both ways in both
// flavours; every kind of invalid input gives an empty result from the strict pair and
// U+FFFD in place of each broken sequence from the lenient pair.

#include <gtest/gtest.h>

#include <string>

#include "service/utf_conversion.h"

namespace kestrova {
namespace {

using namespace std::string_literals;

// Checks four converters between UTF-8 std::string and UTF-16 std::u16string: a strict pair that
// returns an empty string for invalid input, and a lenient pair that writes U+FFFD instead. Each
// test walks a local table with a range-for and streams the row's kind or bytes, so a failure
// names its row. Valid text goes through all four functions and must round-trip exactly. One test
// encodes every scalar value at once and checks the UTF-8 length in bytes. Because empty input
// also converts to empty, the invalid-input tables never hold an empty row.
TEST(UtfConversion, ValidTextConvertsBothWays)
{
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    // Rows sit on the edges of each encoding length: 0x7F/0x80, 0x7FF/0x800, 0xFFFF/0x10000,
    // 0xD7FF and 0xE000 on either side of the surrogate block, and 0x10FFFF as the highest value.
    // The "\0"s literal keeps its NUL byte, which a plain char pointer would end at.
    const Case cases[] = {
        {"", u""},
        {"A", u"A"},
        {"\0"s, u"\0"s},
        {"\x7F", u"\x7F"},
        {"\xC2\x80", u"\u0080"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xDF\xBF", u"\u07FF"},
        {"\xE0\xA0\x80", u"\u0800"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xED\x9F\xBF", u"\uD7FF"},
        {"\xEE\x80\x80", u"\uE000"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x90\x80\x80", u"\U00010000"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"Caf\xC3\xA9 \xE2\x82\xAC 5 \xF0\x9F\x98\x80!", u"Caf\u00E9 \u20AC 5 \U0001F600!"},
    };
    // For valid input the strict and lenient results must be identical in both directions, so the
    // lenient pair cannot alter text that needs no repair.
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
        EXPECT_EQ(utf8ToUtf16Lenient(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(utf16ToUtf8Lenient(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(UtfConversion, EveryCodePointRoundTrips)
{
    std::u16string all;
    // The bound is inclusive; char32_t holds 0x110000, so the loop ends without wrapping.
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogate code points are skipped, because a lone surrogate is invalid UTF-16 that the
        // strict converter would turn into an empty result.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        if (cp < 0x10000) {
            all.push_back(static_cast<char16_t>(cp));
        } else {
            // Encodes a surrogate pair by hand. Example: 0x1F600 - 0x10000 = 0xF600; 0xF600 >> 10
            // = 0x3D gives 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
            all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    // The strict encoding of the whole range becomes the reference that the lenient functions
    // below are compared against.
    std::string utf8 = utf16ToUtf8(all);
    // 128 one-byte, 1920 two-byte, 61440 three-byte (surrogates excluded), 1048576 four-byte.
    EXPECT_EQ(utf8.size(), 128u + 1920u * 2 + 61440u * 3 + 1048576u * 4);
    EXPECT_EQ(utf8ToUtf16(utf8), all);
    EXPECT_EQ(utf16ToUtf8Lenient(all), utf8);
    EXPECT_EQ(utf8ToUtf16Lenient(utf8), all);
}

TEST(UtfConversion, InvalidUtf8GivesEmptyResult)
{
    struct Case {
        const char* kind;
        std::string bytes;
    };
    const Case cases[] = {
        {"lone continuation byte", "\x80"},
        {"last continuation byte", "\xBF"},
        {"continuation after valid text", "ab\x80"},
        {"overlong two-byte NUL", "\xC0\x80"},
        {"overlong two-byte", "\xC1\xBF"},
        {"overlong three-byte", "\xE0\x80\x80"},
        {"overlong three-byte upper edge", "\xE0\x9F\xBF"},
        {"overlong four-byte", "\xF0\x80\x80\x80"},
        {"overlong four-byte upper edge", "\xF0\x8F\xBF\xBF"},
        {"encoded high surrogate", "\xED\xA0\x80"},
        {"encoded low surrogate", "\xED\xBF\xBF"},
        {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"lead byte F5", "\xF5\x80\x80\x80"},
        {"lead byte F7", "\xF7\xBF\xBF\xBF"},
        {"lead byte F8", "\xF8\x88\x80\x80\x80"},
        {"lead byte FC", "\xFC\x84\x80\x80\x80\x80"},
        {"byte FE", "\xFE"},
        {"byte FF", "\xFF"},
        {"truncated two-byte", "\xC3"},
        {"truncated three-byte", "\xE2\x82"},
        {"truncated four-byte", "\xF0\x9F\x98"},
        {"truncated before valid text",
         "\xE2\x82"
         "abc"},
        {"ASCII in place of continuation",
         "\xC3"
         "A"},
        {"second continuation missing", "\xE2\x28\xA1"},
        {"lead byte in place of continuation", "\xF0\x9F\xC3\xA9"},
        {"invalid byte amid valid text", "valid \xC3\xA9 then \xFF end"},
    };
    // The "ab\x80" and "valid ... end" rows show that valid text before or around the bad byte is
    // not kept: the whole result is empty.
    for (const auto& c : cases) EXPECT_EQ(utf8ToUtf16(c.bytes), u"") << c.kind;
}

TEST(UtfConversion, InvalidUtf16GivesEmptyResult)
{
    struct Case {
        const char* kind;
        std::u16string units;
    };
    const Case cases[] = {
        {"lone high surrogate", {char16_t(0xD800)}},
        {"lone low surrogate", {char16_t(0xDC00)}},
        {"high surrogate at the end", {u'a', char16_t(0xD83D)}},
        {"low surrogate first", {char16_t(0xDE00), char16_t(0xD83D)}},
        {"two high surrogates", {char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}},
        {"high surrogate then letter", {char16_t(0xDBFF), u'x'}},
        {"lone low amid text", {u'a', u'b', char16_t(0xDFFF), u'c'}},
    };
    // A lone surrogate anywhere, including after valid units, empties the entire strict result.
    for (const auto& c : cases) EXPECT_EQ(utf16ToUtf8(c.units), "") << c.kind;
}

// A broken sequence becomes one U+FFFD covering its lead byte and the continuation bytes
// valid so far; a byte that cannot start a sequence becomes one U+FFFD of its own; the
// text around it is kept.
TEST(UtfConversion, LenientUtf8ReplacesEachBrokenSequence)
{
    struct Case {
        const char* kind;
        std::string bytes;
        std::u16string utf16;
    };
    // Examples: in "\xE2\x28\xA1", 0x28 is not a continuation byte, so E2 alone becomes one
    // U+FFFD, '(' is kept, and A1 becomes a second U+FFFD. In "\xF0\x9F\xC3\xA9", F0 9F were valid
    // so far and become one U+FFFD, and C3 A9 still decodes to U+00E9.
    const Case cases[] = {
        {"stray continuation", "a\x80" "b", u"a\uFFFD" "b"},
        {"two stray continuations", "\x80\xBF", u"\uFFFD\uFFFD"},
        {"byte FF amid text", "a\xFF" "b", u"a\uFFFD" "b"},
        {"truncated two-byte", "\xC3", u"\uFFFD"},
        {"truncated sequence at the end", "a\xE6\xBC", u"a\uFFFD"},
        {"truncated four-byte", "\xF0\x9F\x98", u"\uFFFD"},
        {"overlong form", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lead byte F5", "\xF5\x80", u"\uFFFD\uFFFD"},
        {"broken sequence keeps the next character", "\xE6" "A", u"\uFFFD" "A"},
        {"second continuation missing", "\xE2\x28\xA1", u"\uFFFD(\uFFFD"},
        {"lead byte in place of continuation", "\xF0\x9F\xC3\xA9", u"\uFFFD\u00E9"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8ToUtf16Lenient(c.bytes), c.utf16) << c.kind;
}

TEST(UtfConversion, LenientUtf16ReplacesEachLoneSurrogate)
{
    struct Case {
        const char* kind;
        std::u16string units;
        std::string utf8;
    };
    // In "two high surrogates then a low one", the first 0xD83D has no low unit after it and
    // becomes EF BF BD. The second pairs with 0xDE00 to give the four-byte U+1F600. A low
    // surrogate before a high one leaves both unpaired.
    const Case cases[] = {
        {"lone high surrogate amid text", {u'a', char16_t(0xD800), u'b'}, "a\xEF\xBF\xBD" "b"},
        {"lone low surrogate", {char16_t(0xDC00)}, "\xEF\xBF\xBD"},
        {"high surrogate at the end", {u'a', char16_t(0xD83D)}, "a\xEF\xBF\xBD"},
        {"two high surrogates then a low one",
         {char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"low surrogate before a high one", {char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16ToUtf8Lenient(c.units), c.utf8) << c.kind;
}

}  // namespace
}  // namespace kestrova
