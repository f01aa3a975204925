// Arbitrary bytes into the JSON reader. Every string a parsed document holds (member names
// included) must read back unchanged after escaping, and the strict conversions must agree
// with each other on whatever they accept.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/json.h"

namespace {

void checkStringRoundTrip(const std::string& text)
{
    kestrova::JsonValue back;
    if (!kestrova::parseJson("\"" + kestrova::escapeJsonString(text) + "\"", back) ||
        back.type != kestrova::JsonType::String || back.text != text) {
        std::abort();
    }
}

void checkConversions(const std::string& text)
{
    std::u16string wide = kestrova::utf8ToUtf16(text);
    if (wide.empty()) return;
    if (kestrova::utf16ToUtf8(wide) != text) std::abort();
}

void walk(const kestrova::JsonValue& value)
{
    switch (value.type) {
        case kestrova::JsonType::String:
            checkStringRoundTrip(value.text);
            checkConversions(value.text);
            break;
        case kestrova::JsonType::Object:
            for (const auto& [name, member] : value.members) {
                checkStringRoundTrip(name);
                if (value.member(name) != &member) std::abort();
                walk(member);
            }
            break;
        case kestrova::JsonType::Array:
            for (const auto& item : value.items) walk(item);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    kestrova::JsonValue value;
    if (kestrova::parseJson(text, value)) walk(value);
    checkConversions(text);
    return 0;
}
