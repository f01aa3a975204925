#pragma once
// The service's small JSON reader and its string escaping; the UTF-8/UTF-16 conversions
// used wherever service text meets UTF-16 text come with it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "service/utf_conversion.h"

namespace kestrova {

enum class JsonType : std::int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Object = 4, Array = 5 };

struct JsonValue {
    JsonType type = JsonType::Null;
    std::string text;                         // string content, number characters, "true"/"false"
    std::map<std::string, JsonValue> members; // object members, byte-wise key order
    std::vector<JsonValue> items;             // array elements, input order

    // The member with exactly this key; null when absent or when this is not an object.
    const JsonValue* member(const std::string& key) const;
};

// True only when exactly one value was read and nothing but whitespace follows it.
bool parseJson(const std::string& text, JsonValue& value);
// The member's text when it exists and is a string; otherwise empty.
std::string jsonStringMember(const JsonValue& value, const std::string& key);
// The escaped form of a UTF-8 string for placing between double quotes.
std::string escapeJsonString(const std::string& text);

}  // namespace kestrova
