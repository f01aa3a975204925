// The strict Base64 codec.

#include <gtest/gtest.h>

#include <string>

#include "platform/base64.h"

namespace kestrova {
namespace {

using namespace std::string_literals;

TEST(Base64, EncodesAndDecodesKnownVectors)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\0\0\0"s, "AAAA"},
        {"\xFF\xFF\xFF", "////"},
        {"\xFB\xEF\xBE", "++++"},
        {"\x1B@\x1D"
         "V\x00"s,
         "G0AdVgA="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        std::string decoded = "stale";
        EXPECT_TRUE(base64Decode(c.text, decoded)) << c.text;
        EXPECT_EQ(decoded, c.bytes) << c.text;
    }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips)
{
    std::string bytes;
    for (int i = 0; i < 256 * 3 + 2; ++i) bytes.push_back(static_cast<char>(i * 7 + i / 256));
    for (std::size_t length = 0; length <= bytes.size(); length += 1 + length / 16) {
        std::string decoded;
        ASSERT_TRUE(base64Decode(base64Encode(bytes.substr(0, length)), decoded)) << length;
        EXPECT_EQ(decoded, bytes.substr(0, length));
    }
}

TEST(Base64, RefusesAnythingButCanonicalText)
{
    const char* cases[] = {
        "Zg",        // missing padding
        "Zg=",       // short padding
        "Zm9vY",     // length not a multiple of four
        "Z===",      // three padding characters
        "====",      // padding only
        "=Zm9",      // padding first
        "Zm=v",      // padding inside a group
        "Zg==Zg==",  // padding before the end
        "Zm9v=",     // padding after a full group
        "Zm9v\n",    // line break
        "Zm9v\r\nYmFy",
        " Zm9v",  // whitespace
        "Zm 9v",        "Zm9v\t",
        "Zm-v",  // URL-safe alphabet
        "Zm_v",
        "Zm9*",  // outside any alphabet
        "Zm9\x80",
        "Zh==",  // padding bits not zero
        "Zm9=",
    };
    for (const char* text : cases) {
        std::string decoded = "stale";
        EXPECT_FALSE(base64Decode(text, decoded)) << text;
        EXPECT_TRUE(decoded.empty()) << text;
    }
    std::string decoded;
    EXPECT_FALSE(base64Decode("Zm9v\0Zm9"s, decoded));
}

}  // namespace
}  // namespace kestrova
