// The reader's documented behaviour: accepted and refused texts, the values it builds, and
// its nesting limit.

#include <gtest/gtest.h>

#include <string>

#include "json_acceptance.h"
#include "service/json.h"

namespace kestrova {
namespace {

using namespace std::string_literals;

TEST_P(JsonAcceptance, AcceptsOrRefuses)
{
    JsonValue value;
    // The reader is lenient with numbers, accepting a lone minus or dot, but strict elsewhere.
    // Only space, tab, CR and LF are whitespace, surrogates must pair, and raw bytes below 0x20 in
    // strings are refused while 0x7F and above pass.
    EXPECT_EQ(parseJson(GetParam().text, value), GetParam().accepted) << GetParam().text;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Reader, JsonAcceptance,
    ::testing::Values(
        ParseCase{"EmptyObjectInWhitespace", " \t\r\n{}\n\r\t ", true},
        ParseCase{"TrailingLetter", "{} a", false},
        ParseCase{"EmptyText", "", false},
        ParseCase{"OnlyWhitespace", " \n\t\r", false},
        ParseCase{"DuplicateMembers", R"({"a":1,"a":"x"})", true},
        ParseCase{"ObjectTrailingComma", R"({"a":1,})", false},
        ParseCase{"ArrayTrailingComma", "[1,]", false},
        ParseCase{"EmptyArrayWithSpace", "[ ]", true},
        ParseCase{"EmptyObjectWithSpace", "{ }", true},
        ParseCase{"SurrogatePair", R"(["\ud83d\ude00"])", true},
        ParseCase{"SurrogatePairUpperCaseHex", R"(["\uD83D\uDE00"])", true},
        ParseCase{"HighSurrogateAlone", R"(["\ud83d"])", false},
        ParseCase{"LowSurrogateAlone", R"(["\ude00"])", false},
        ParseCase{"HighSurrogateThenLetter", R"(["\ud83da"])", false},
        ParseCase{"HighSurrogateThenNonSurrogateEscape", R"(["\ud83d\u0041"])", false},
        ParseCase{"HighSurrogateThenHighSurrogate", R"(["\ud83d\ud83d"])", false},
        ParseCase{"HighSurrogateThenOtherEscape", R"(["\ud83d\n"])", false},
        ParseCase{"RawTabInString", "[\"\t\"]", false},
        ParseCase{"RawLineFeedInString", "[\"\n\"]", false},
        ParseCase{"RawZeroByteInString", std::string("[\"\0\"]", 5), false},
        ParseCase{"RawByteE9InString", "[\"\xE9\"]", true},
        ParseCase{"RawDeleteInString", "[\"\x7F\"]", true},
        ParseCase{"LoneMinus", "[-]", true},
        ParseCase{"LoneDot", "[.]", true},
        ParseCase{"BareWord", "[x]", false},
        ParseCase{"FormFeedIsNotWhitespace", "[\f]", false},
        ParseCase{"VerticalTabIsNotWhitespace", "\v[]", false},
        ParseCase{"NoBreakSpaceIsNotWhitespace", "[\xC2\xA0]", false},
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBF[]", false},
        ParseCase{"ZeroByteAfterValue", std::string("[]\0", 3), false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(JsonReader, LastDuplicateReplacesEarlierValueEntirely)
{
    JsonValue value;
    // Duplicate keys keep one entry: the later string wholly replaces the earlier object and
    // leaves no members behind.
    ASSERT_TRUE(parseJson(R"({"a":{"b":1},"c":true,"a":"x"})", value));
    ASSERT_EQ(value.members.size(), 2u);
    const JsonValue* a = value.member("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, JsonType::String);
    EXPECT_EQ(a->text, "x");
    EXPECT_TRUE(a->members.empty());
}

TEST(JsonReader, MembersIterateInByteOrder)
{
    JsonValue value;
    // Keys are ordered by unsigned byte value: empty first, upper case before lower case, and the
    // UTF-8 é, whose first byte is 0xC3, last.
    ASSERT_TRUE(parseJson("{\"b\":1,\"\xC3\xA9\":2,\"B\":3,\"a\":4,\"\":5}", value));
    std::string order;
    for (const auto& [key, member] : value.members) order += "<" + key + ">";
    EXPECT_EQ(order, "<><B><a><b><\xC3\xA9>");
}

TEST(JsonReader, ValuesKeepTheirTexts)
{
    JsonValue value;
    // Numbers keep their source text without being checked, so -, 1.2.3 and 007 all count as
    // numbers. Containers and null have empty text.
    ASSERT_TRUE(parseJson(R"([ -12.50e+3 , true,false,null,"s",[],{},-,1.2.3,007])", value));
    ASSERT_EQ(value.type, JsonType::Array);
    struct Expected {
        JsonType type;
        const char* text;
    };
    const Expected expected[] = {
        {JsonType::Number, "-12.50e+3"}, {JsonType::Bool, "true"}, {JsonType::Bool, "false"}, {JsonType::Null, ""},
        {JsonType::String, "s"},         {JsonType::Array, ""},    {JsonType::Object, ""},    {JsonType::Number, "-"},
        {JsonType::Number, "1.2.3"},     {JsonType::Number, "007"}};
    ASSERT_EQ(value.items.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(value.items[i].type, expected[i].type) << i;
        EXPECT_EQ(value.items[i].text, expected[i].text) << i;
    }
}

TEST(JsonReader, DecodesEveryEscape)
{
    JsonValue value;
    ASSERT_TRUE(parseJson(R"("\"\/\\\b\f\n\r\t\u0041\u00e9\u20AC\ud83d\ude00\u0000\uffff")", value));
    EXPECT_EQ(value.text, "\"/\\\b\f\n\r\tA\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0\xEF\xBF\xBF"s);
}

TEST(JsonReader, RawBytesPassThroughUnvalidated)
{
    JsonValue value;
    // Raw bytes inside strings are copied unchanged, even sequences that are never valid UTF-8.
    ASSERT_TRUE(parseJson("[\"\xE9\xC0\x80\xFF\"]", value));
    EXPECT_EQ(value.items.at(0).text, "\xE9\xC0\x80\xFF");
}

TEST(JsonReader, FailureLeavesNoPartialTree)
{
    JsonValue value;
    ASSERT_TRUE(parseJson(R"({"keep":"me"})", value));
    // A failed parse resets the target to an empty null value rather than keeping the earlier tree
    // or a half-built one.
    EXPECT_FALSE(parseJson(R"({"a":[1,2,{"b":)", value));
    EXPECT_EQ(value.type, JsonType::Null);
    EXPECT_TRUE(value.members.empty());
    EXPECT_TRUE(value.items.empty());
}

// Wraps inner in levels containers, with objects using the key k. For example, nested(2, '{', '}',
// "1") gives {"k":{"k":1}}.
std::string nested(int levels, char open, char close, const std::string& inner)
{
    std::string text;
    for (int i = 0; i < levels; ++i) text += open == '{' ? std::string("{\"k\":") : std::string(1, open);
    text += inner;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
}

TEST(JsonReader, AcceptsSixtyFourLevelsBelowTheTopAndNoMore)
{
    JsonValue value;
    // n containers around a scalar put the scalar n levels below the top-level value.
    EXPECT_TRUE(parseJson(nested(64, '[', ']', "1"), value));
    EXPECT_FALSE(parseJson(nested(65, '[', ']', "1"), value));
    EXPECT_TRUE(parseJson(nested(64, '{', '}', "1"), value));
    EXPECT_FALSE(parseJson(nested(65, '{', '}', "1"), value));
    // With an empty inner text, the innermost container is itself the deepest value. So 65 empty
    // arrays put it 64 levels down and are accepted, while 66 are not.
    EXPECT_TRUE(parseJson(nested(64, '[', ']', ""), value));
    EXPECT_TRUE(parseJson(nested(65, '[', ']', ""), value));
    EXPECT_FALSE(parseJson(nested(66, '[', ']', ""), value));
    // Deep enough to overflow the stack if the limit were not enforced.
    EXPECT_FALSE(parseJson(std::string(1'000'000, '['), value));
}

TEST(JsonReader, MemberLookup)
{
    JsonValue value;
    // Lookup is exact and case-sensitive, so "a" is not found although "A" exists.
    ASSERT_TRUE(parseJson(R"({"s":"text","n":12,"b":true,"o":{"s":"inner"},"A":"upper"})", value));
    EXPECT_EQ(jsonStringMember(value, "s"), "text");
    // jsonStringMember returns an empty string for members that are missing or are not strings.
    EXPECT_EQ(jsonStringMember(value, "n"), "");
    EXPECT_EQ(jsonStringMember(value, "b"), "");
    EXPECT_EQ(jsonStringMember(value, "o"), "");
    EXPECT_EQ(jsonStringMember(value, "missing"), "");
    EXPECT_EQ(jsonStringMember(value, "a"), "");
    EXPECT_EQ(jsonStringMember(*value.member("o"), "s"), "inner");
    // member still reaches non-string members, whose text is their source text.
    EXPECT_EQ(value.member("n")->text, "12");

    JsonValue array;
    ASSERT_TRUE(parseJson(R"([{"s":"x"}])", array));
    // On an array, member finds nothing, even when an item is an object holding that key.
    EXPECT_EQ(array.member("s"), nullptr);
    EXPECT_EQ(jsonStringMember(array, "s"), "");
}

}  // namespace
}  // namespace kestrova
