// String escaping for JSON output, and that every escaped string reads back unchanged.

#include <gtest/gtest.h>

#include <string>

#include "service/json.h"

namespace kestrova {
namespace {

using namespace std::string_literals;

TEST(JsonEscape, EscapesExactlyTheListedBytes)
{
    struct Case {
        std::string input;
        std::string escaped;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"\x01", "\\u0001"},
        {"\0"s, "\\u0000"},
        {"\x0B", "\\u000b"},
        {"\x1F", "\\u001f"},
        {"\x1A", "\\u001a"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\dir\\", "C:\\\\dir\\\\"},
        {"a/b</script>", "a/b</script>"},
        {"\x7F", "\x7F"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\xFF\xC0", "\xFF\xC0"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapeJsonString(c.input), c.escaped) << c.input;
}

TEST(JsonEscape, EveryByteReadsBackUnchanged)
{
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
    for (const std::string& text : {all, "\"\\\"\\"s, "\\u0041"s}) {
        JsonValue value;
        ASSERT_TRUE(parseJson("{\"" + escapeJsonString(text) + "\":\"" + escapeJsonString(text) + "\"}", value));
        ASSERT_EQ(value.members.size(), 1u);
        // Checked as the key and, through jsonStringMember, as the value, so both decoding paths
        // round-trip.
        EXPECT_EQ(value.members.begin()->first, text);
        EXPECT_EQ(jsonStringMember(value, text), text);
    }
}

}  // namespace
}  // namespace kestrova
