/*
 * Encodes and decodes the peer host's length-prefixed control messages and packs the structures
 * they carry into flat field lists. encode() writes a message in one pass. Reader pulls bytes from
 * its receive function into a buffer and reads the count line, then each length line and its
 * bytes. The append/parse pairs define the field order that both ends must share: each parse
 * starts at a given index and, except for the certificate paths, checks number syntax and exact
 * field counts.
 */
#include "peer_wire.h"

#include <charconv>
#include <utility>

namespace kestrova::test::wire {

namespace {

// These limits bound the memory a single declared count or length can make the reader allocate.
constexpr std::size_t kMaxFields = 1'000'000;
constexpr std::size_t kMaxFieldBytes = std::size_t{1} << 30;

// Accepts only a non-empty decimal that fills the whole text. A leading '-' parses, so callers
// reject negatives themselves.
bool toNumber(const std::string& text, std::int64_t& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && !text.empty();
}

void appendPairs(Message& message, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    // A pair list is a count field followed by name and value fields, alternating.
    message.push_back(std::to_string(pairs.size()));
    for (const auto& [name, value] : pairs) {
        message.push_back(name);
        message.push_back(value);
    }
}

bool parsePairs(const Message& message, std::size_t& at, std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::int64_t count = 0;
    // The size check before the loop guarantees that every index read below exists.
    if (at >= message.size() || !toNumber(message[at++], count) || count < 0 ||
        message.size() - at < static_cast<std::size_t>(count) * 2)
        return false;
    for (std::int64_t i = 0; i < count; ++i, at += 2) pairs.emplace_back(message[at], message[at + 1]);
    return true;
}

}  // namespace

std::string encode(const Message& message)
{
    // For example, {"a", "bc"} encodes as "2\n1\na2\nbc".
    std::string out = std::to_string(message.size()) + "\n";
    for (const std::string& field : message) {
        out += std::to_string(field.size());
        out += '\n';
        out += field;
    }
    return out;
}

bool Reader::fill()
{
    // The buffer is emptied only once it has been fully consumed, so unread bytes are never
    // dropped.
    if (position > 0 && position == buffer.size()) {
        buffer.clear();
        position = 0;
    }
    char chunk[65536];
    const long received = receive(chunk, sizeof chunk);
    if (received <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(received));
    return true;
}

bool Reader::readLine(std::size_t& value)
{
    std::string digits;
    for (;;) {
        while (position < buffer.size()) {
            const char c = buffer[position++];
            if (c == '\n') {
                std::int64_t number = 0;
                if (!toNumber(digits, number) || number < 0) return false;
                value = static_cast<std::size_t>(number);
                return true;
            }
            // Only digits are allowed, at most 13 of them. An empty line fails in toNumber.
            if (c < '0' || c > '9' || digits.size() > 12) return false;
            digits.push_back(c);
        }
        if (!fill()) return false;
    }
}

bool Reader::readBytes(std::size_t count, std::string& out)
{
    out.clear();
    out.reserve(count);
    // A field may span several chunks, so this loop keeps filling until count bytes are taken.
    while (out.size() < count) {
        if (position == buffer.size() && !fill()) return false;
        const std::size_t take = std::min(count - out.size(), buffer.size() - position);
        out.append(buffer, position, take);
        position += take;
    }
    return true;
}

bool Reader::read(Message& message)
{
    message.clear();
    std::size_t fields = 0;
    // A message with zero fields is rejected, so every message read has a name field.
    if (!readLine(fields) || fields == 0 || fields > kMaxFields) return false;
    message.resize(fields);
    for (std::string& field : message) {
        std::size_t size = 0;
        if (!readLine(size) || size > kMaxFieldBytes || !readBytes(size, field)) return false;
    }
    return true;
}

void appendRequest(Message& message, const RecordedRequest& request, std::int64_t timeNanoseconds)
{
    message.push_back(request.method);
    message.push_back(request.path);
    message.push_back(request.query);
    message.push_back(request.target);
    appendPairs(message, request.headers);
    message.push_back(request.body);
    // The layout is method, path, query, target, headers as pairs, body, then time.
    message.push_back(std::to_string(timeNanoseconds));
}

bool parseRequest(const Message& message, std::size_t first, RecordedRequest& request, std::int64_t& timeNanoseconds)
{
    std::size_t at = first;
    if (message.size() < at + 4) return false;
    request.method = message[at++];
    request.path = message[at++];
    request.query = message[at++];
    request.target = message[at++];
    // After the headers, exactly two fields must remain: the body and the time.
    if (!parsePairs(message, at, request.headers) || message.size() != at + 2) return false;
    request.body = message[at++];
    return toNumber(message[at], timeNanoseconds);
}

void appendResponse(Message& message, const ScriptedResponse& response)
{
    message.push_back(std::to_string(response.status));
    message.push_back(response.body);
    message.push_back(response.contentType);
    appendPairs(message, response.headers);
    message.push_back(std::to_string(response.delay.count()));
    // "-1" stands for no promised length; parseResponse sets promisedLength only for values of 0
    // or more.
    message.push_back(response.promisedLength ? std::to_string(*response.promisedLength) : "-1");
    message.push_back(response.dropConnection ? "1" : "0");
}

bool parseResponse(const Message& message, std::size_t first, ScriptedResponse& response)
{
    std::size_t at = first;
    std::int64_t status = 0;
    if (message.size() < at + 3 || !toNumber(message[at++], status)) return false;
    response.status = static_cast<int>(status);
    response.body = message[at++];
    response.contentType = message[at++];
    std::int64_t delay = 0;
    std::int64_t promised = 0;
    // After the headers, exactly three fields must remain: delay, promised length and the drop
    // flag.
    if (!parsePairs(message, at, response.headers) || message.size() != at + 3 || !toNumber(message[at], delay) ||
        !toNumber(message[at + 1], promised))
        return false;
    response.delay = std::chrono::milliseconds(delay);
    if (promised >= 0) response.promisedLength = static_cast<std::size_t>(promised);
    response.dropConnection = message[at + 2] == "1";
    return true;
}

void appendCertificates(Message& message, const TestCertificatePaths& paths)
{
    message.insert(message.end(), {paths.directory, paths.caPem, paths.serverPem, paths.serverKey, paths.caKey});
}

bool parseCertificates(const Message& message, std::size_t first, TestCertificatePaths& paths)
{
    // Exactly five path fields must follow first, in the order appendCertificates writes them.
    if (message.size() != first + 5) return false;
    paths.directory = message[first];
    paths.caPem = message[first + 1];
    paths.serverPem = message[first + 2];
    paths.serverKey = message[first + 3];
    paths.caKey = message[first + 4];
    return true;
}

}  // namespace kestrova::test::wire
