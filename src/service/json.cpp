/*
 * A small recursive-descent JSON reader, plus a string escaper for building JSON text by hand.
 * parseJson runs a Parser over the text to build a JsonValue tree. Objects keep members by name
 * and arrays keep items in order. Strings, numbers and booleans keep their text, and null keeps
 * only its type. A failed parse leaves the caller's value reset to an empty JsonValue.
 * jsonStringMember reads one string member, and escapeJsonString prepares text to sit between
 * quotes in a JSON body.
 */
#include "service/json.h"

#include <cstddef>
#include <string_view>
#include <utility>

namespace kestrova {

namespace {

// Nesting below the top-level value; the top level is depth 0, so 65 levels are accepted.
constexpr int kMaxDepth = 64;

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The set covers every character a JSON number may contain but not their order, so runs such as
// "1-2" or "e" are still accepted as numbers.
bool isNumberByte(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Gives 0..15 for a hexadecimal digit, so 'B' gives 11, and -1 for anything else; callers treat a
// negative result as failure.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One cursor, pos_, walks a borrowed view of the text, so the text must outlive the Parser. Each
// parse method starts at pos_ and leaves it just past what it consumed; a false result stops the
// whole parse.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Whitespace may surround the value, but anything else after it fails, so "1 2" or "{} x" is
    // rejected.
    bool parseDocument(JsonValue& value)
    {
        skipWhitespace();
        if (!parseValue(value, 0)) return false;
        skipWhitespace();
        return atEnd();
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    // No bounds check; every caller tests atEnd first.
    char peek() const { return text_[pos_]; }

    void skipWhitespace()
    {
        while (!atEnd() && isWhitespace(peek())) ++pos_;
    }

    // pos_ never exceeds the size, so substr cannot throw; near the end it returns a shorter view
    // and the comparison simply fails.
    bool consumeLiteral(std::string_view literal)
    {
        if (text_.substr(pos_, literal.size()) != literal) return false;
        pos_ += literal.size();
        return true;
    }

    bool parseValue(JsonValue& value, int depth)
    {
        // Every object or array child is parsed at depth + 1, so this check bounds the recursion
        // and deeply nested input fails instead of exhausting the stack.
        if (depth > kMaxDepth) return false;
        skipWhitespace();
        if (atEnd()) return false;
        switch (peek()) {
            case '{':
                return parseObject(value, depth);
            case '[':
                return parseArray(value, depth);
            case '"':
                value.type = JsonType::String;
                return parseString(value.text);
            default:
                break;
        }
        if (consumeLiteral("true")) {
            value.type = JsonType::Bool;
            value.text = "true";
            return true;
        }
        if (consumeLiteral("false")) {
            value.type = JsonType::Bool;
            value.text = "false";
            return true;
        }
        if (consumeLiteral("null")) {
            value.type = JsonType::Null;
            return true;
        }
        // Anything that is not a structure, string or literal falls to parseNumber, which fails
        // when no number character follows, as with "x".
        return parseNumber(value);
    }

    // Numbers are taken as the longest run of number characters, unvalidated; callers
    // convert the text themselves where they need a value.
    bool parseNumber(JsonValue& value)
    {
        std::size_t start = pos_;
        while (!atEnd() && isNumberByte(peek())) ++pos_;
        if (pos_ == start) return false;
        value.type = JsonType::Number;
        value.text.assign(text_.substr(start, pos_ - start));
        return true;
    }

    // Entered with pos_ at the opening brace. A trailing comma, as in {"a":1,}, fails because
    // parseString then finds '}' where a quote must be.
    bool parseObject(JsonValue& value, int depth)
    {
        value.type = JsonType::Object;
        ++pos_;
        skipWhitespace();
        if (!atEnd() && peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            if (atEnd()) return false;
            std::string name;
            // parseString skips leading whitespace itself, so whitespace before a name needs no
            // separate skip.
            if (!parseString(name)) return false;
            skipWhitespace();
            if (atEnd() || peek() != ':') return false;
            ++pos_;
            JsonValue member;
            if (!parseValue(member, depth + 1)) return false;
            // The last of duplicate names wins.
            value.members.insert_or_assign(std::move(name), std::move(member));
            skipWhitespace();
            if (!atEnd() && peek() == '}') {
                ++pos_;
                return true;
            }
            if (atEnd() || peek() != ',') return false;
            ++pos_;
        }
    }

    // "[1,]" fails: after the comma, parseValue sees ']' and parseNumber finds no number
    // character.
    bool parseArray(JsonValue& value, int depth)
    {
        value.type = JsonType::Array;
        ++pos_;
        skipWhitespace();
        if (!atEnd() && peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            if (atEnd()) return false;
            JsonValue item;
            if (!parseValue(item, depth + 1)) return false;
            value.items.push_back(std::move(item));
            skipWhitespace();
            if (!atEnd() && peek() == ']') {
                ++pos_;
                return true;
            }
            if (atEnd() || peek() != ',') return false;
            ++pos_;
        }
    }

    // Reads "\u" and four hexadecimal digits at the position.
    bool parseUnicodeEscape(char16_t& unit)
    {
        // Checking the remaining length first keeps all six indices below the size; pos_ never
        // exceeds the size, so the subtraction cannot wrap.
        if (text_.size() - pos_ < 6 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return false;
        unsigned value = 0;
        for (std::size_t i = 2; i < 6; ++i) {
            int digit = hexValue(text_[pos_ + i]);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        // Four hexadecimal digits give at most 0xFFFF, so the value always fits one UTF-16 unit.
        unit = static_cast<char16_t>(value);
        pos_ += 6;
        return true;
    }

    bool parseEscape(std::string& out)
    {
        // The position is at the backslash.
        if (pos_ + 1 >= text_.size()) return false;
        char kind = text_[pos_ + 1];
        char plain = 0;
        switch (kind) {
            case '"':
                plain = '"';
                break;
            case '/':
                plain = '/';
                break;
            case '\\':
                plain = '\\';
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                char16_t units[2] = {};
                if (!parseUnicodeEscape(units[0])) return false;
                if (units[0] >= 0xDC00 && units[0] <= 0xDFFF) return false;
                std::size_t count = 1;
                if (units[0] >= 0xD800 && units[0] <= 0xDBFF) {
                    if (!parseUnicodeEscape(units[1]) || units[1] < 0xDC00 || units[1] > 0xDFFF) return false;
                    count = 2;
                }
                // A valid pair or a single non-surrogate unit always converts.
                out += utf16ToUtf8(std::u16string(units, count));
                // parseUnicodeEscape has already advanced past each six-character escape, so this
                // branch skips the two-character advance below.
                return true;
            }
            default:
                return false;
        }
        out.push_back(plain);
        pos_ += 2;
        return true;
    }

    bool parseString(std::string& out)
    {
        skipWhitespace();
        if (atEnd() || peek() != '"') return false;
        ++pos_;
        out.clear();
        while (!atEnd()) {
            char c = peek();
            // Raw control bytes, an unescaped newline included, are not allowed inside a JSON
            // string.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                if (!parseEscape(out)) return false;
                continue;
            }
            // Content bytes, 0x80 and above included, pass through unvalidated.
            out.push_back(c);
            ++pos_;
        }
        // The text ended before the closing quote.
        return false;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// The pointer refers into members and is valid only while this value lives unchanged.
const JsonValue* JsonValue::member(const std::string& key) const
{
    if (type != JsonType::Object) return nullptr;
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
}

// Parsing into a local means a failure never leaves the caller's value half filled.
bool parseJson(const std::string& text, JsonValue& value)
{
    JsonValue parsed;
    Parser parser(text);
    if (!parser.parseDocument(parsed)) {
        value = JsonValue{};
        return false;
    }
    value = std::move(parsed);
    return true;
}

// An absent member, a non-string member or a non-object value all give an empty string, so callers
// cannot tell these apart from an empty string value. acceptJobMessage's emptiness checks rely on
// exactly this.
std::string jsonStringMember(const JsonValue& value, const std::string& key)
{
    const JsonValue* found = value.member(key);
    if (found == nullptr || found->type != JsonType::String) return {};
    return found->text;
}

// Escapes the quote, the backslash and every byte below 0x20. Bytes of 0x80 and above and '/' pass
// through unchanged.
std::string escapeJsonString(const std::string& text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Leaves room for roughly one escaped byte in eight before the string must grow.
    out.reserve(text.size() + text.size() / 8 + 2);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0x0F]);
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

}  // namespace kestrova
