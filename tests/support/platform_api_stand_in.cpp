#include "platform_api_stand_in.h"

#include <algorithm>
#include <cctype>

#include "https_stand_in.h"
#include "service/json.h"
#include "stand_in_server.h"

namespace kestrova::test {

namespace {

const char* const kSuccessBody = "{\"success\":true}";

// Standard Base64 with padding and no line breaks, made independently of the product's codec.
std::string encodeBase64(const std::string& bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    // Each group of up to three bytes gives four characters, with '=' for missing bytes. For
    // example, "M" (0x4D) gives group 0x4D0000, indices 19 and 16, and "TQ==".
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (left > 1) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out.push_back(left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
        out.push_back(left > 2 ? kAlphabet[group & 0x3F] : '=');
    }
    return out;
}

// Percent-decoding as the HTTP server library does it: "%XX" a byte, "%uXXXX" a UTF-16 unit
// in UTF-8, and (in query parameters) "+" a space.
std::string decodeUrl(const std::string& text, bool plusIsSpace)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The form "%uXXXX" needs all four hex digits to be present. Each unit is converted on its
        // own into one, two or three UTF-8 bytes; for example, "%u00e9" becomes 0xC3 0xA9.
        if (c == '%' && i + 5 < text.size() && text[i + 1] == 'u' && hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0 &&
            hex(text[i + 4]) >= 0 && hex(text[i + 5]) >= 0) {
            const unsigned unit =
                (hex(text[i + 2]) << 12) | (hex(text[i + 3]) << 8) | (hex(text[i + 4]) << 4) | hex(text[i + 5]);
            if (unit < 0x80) {
                out.push_back(static_cast<char>(unit));
            } else if (unit < 0x800) {
                out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
                out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
            } else {
                out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
                out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
            }
            i += 5;
        } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>((hex(text[i + 1]) << 4) | hex(text[i + 2])));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// "a=1&b=2" as decoded parameters; segments without a name are skipped.
std::multimap<std::string, std::string> parseQuery(const std::string& raw)
{
    std::multimap<std::string, std::string> parameters;
    std::size_t start = 0;
    // Using <= lets a final empty segment be visited, so "" and "a=1&" both end on an empty
    // segment, which is skipped. "b" with no '=' gets an empty value.
    while (start <= raw.size()) {
        const std::size_t end = std::min(raw.find('&', start), raw.size());
        const std::string segment = raw.substr(start, end - start);
        const std::size_t equals = segment.find('=');
        const std::string name = segment.substr(0, equals);
        if (!name.empty())
            parameters.emplace(decodeUrl(name, true),
                               equals == std::string::npos ? std::string() : decodeUrl(segment.substr(equals + 1), true));
        start = end + 1;
    }
    return parameters;
}

PlatformApiStandIn::Route routeOf(const std::string& method, const std::string& path)
{
    using Route = PlatformApiStandIn::Route;
    // Method and path must both match exactly; anything else is Other.
    if (method == "GET" && path == "/printing/pushy/register-device") return Route::RegisterDevice;
    if (method == "POST" && path == "/printing/client/order-to-escpos") return Route::ReceiptFetch;
    if (method == "GET" && path == "/printing/jobs/update/status") return Route::JobStatus;
    if (method == "POST" && path == "/printing/jobs/update/error") return Route::PrintError;
    return Route::Other;
}

std::string firstParam(const std::multimap<std::string, std::string>& query, const std::string& name)
{
    // Returns a value stored under the name, or empty when the name is absent.
    const auto found = query.find(name);
    return found == query.end() ? std::string() : found->second;
}

}  // namespace

PlatformApiStandIn::PlatformApiStandIn(const TestCertificatePaths& certificates)
    : PlatformApiStandIn(certificates, 0, std::string())
{
}

PlatformApiStandIn::PlatformApiStandIn(const TestCertificatePaths& certificates, std::uint16_t port,
                                       std::string pathPrefix)
    : prefix(std::move(pathPrefix))
{
    // The handler captures this, so the server must be destroyed before the members that answer()
    // uses, which the destructor does explicitly.
    server = std::make_unique<StandInServer>(true, certificates, port,
                                             [this](const RecordedRequest& request) { return answer(request); });
    // On failure, listenPort stays 0 and ok() turns false through startError.
    if (!server->ok()) {
        startError = "The platform stand-in could not start: " + server->error() + ".";
        return;
    }
    listenPort = server->port();
}

PlatformApiStandIn::~PlatformApiStandIn()
{
    {
        // Bumping the generation and setting stopping under the lock wakes every held request, and
        // keeps new ones from holding, before the server is torn down.
        std::lock_guard guard(lock);
        stopping = true;
        ++releaseGeneration;
    }
    changed.notify_all();
    server.reset();
}

std::string PlatformApiStandIn::baseUrl() const
{
    return "https://" + StandInServer::defaultHost() + ":" + std::to_string(listenPort) + prefix;
}

void PlatformApiStandIn::putReceipt(const std::string& orderId, const std::string& bytes)
{
    std::lock_guard guard(lock);
    // This replaces any earlier entry for the order, fixed reply included.
    receipts[orderId] = ReceiptEntry{false, bytes, Reply{}};
}

void PlatformApiStandIn::putReceiptReply(const std::string& orderId, Reply reply)
{
    std::lock_guard guard(lock);
    receipts[orderId] = ReceiptEntry{true, std::string(), std::move(reply)};
}

void PlatformApiStandIn::removeReceipt(const std::string& orderId)
{
    std::lock_guard guard(lock);
    receipts.erase(orderId);
}

void PlatformApiStandIn::acceptApiKey(const std::string& apiKey)
{
    std::lock_guard guard(lock);
    acceptedKeys.push_back(apiKey);
}

void PlatformApiStandIn::scriptReplies(Route route, const Reply& reply, int times)
{
    std::lock_guard guard(lock);
    // Replies queue behind scripts already pending for the route. A times of zero or less adds
    // nothing.
    for (int i = 0; i < times; ++i) scripted[route].push_back(reply);
}

void PlatformApiStandIn::scriptAlways(Route route, const Reply& reply)
{
    std::lock_guard guard(lock);
    always[route] = reply;
}

void PlatformApiStandIn::clearScripts()
{
    std::lock_guard guard(lock);
    scripted.clear();
    always.clear();
}

void PlatformApiStandIn::holdRequests(std::function<bool(const Call&)> match)
{
    std::lock_guard guard(lock);
    // The rule is checked only as requests arrive. Replacing it does not free requests that are
    // already waiting.
    holdMatch = std::move(match);
}

void PlatformApiStandIn::releaseHeld()
{
    {
        std::lock_guard guard(lock);
        // Every request waiting now sees a new generation and goes on. Later arrivals that match
        // wait again under the new generation.
        ++releaseGeneration;
    }
    changed.notify_all();
}

std::size_t PlatformApiStandIn::heldCount() const
{
    std::lock_guard guard(lock);
    return held;
}

void PlatformApiStandIn::setObserver(std::function<void(const Call&)> newObserver)
{
    std::lock_guard guard(lock);
    observer = std::move(newObserver);
}

PlatformApiStandIn::Call PlatformApiStandIn::record(const RecordedRequest& request)
{
    Call call;
    call.method = request.method;
    call.target = request.target;
    call.path = decodeUrl(request.path, false);
    // With a prefix, a route is recognised only below prefix plus '/'. For example, with "/api",
    // "/api/printing/jobs/update/status" is JobStatus, while "/api" alone or "/apix/..." stays
    // Other. The path itself stays as sent.
    if (prefix.empty()) {
        call.route = routeOf(call.method, call.path);
    } else if (call.path.size() > prefix.size() && call.path.compare(0, prefix.size(), prefix) == 0 &&
               call.path[prefix.size()] == '/') {
        call.route = routeOf(call.method, call.path.substr(prefix.size()));
    }
    call.query = parseQuery(request.query);
    call.headers = request.headers;
    call.body = request.body;
    call.arrived = request.time;

    const std::string authorization = call.header("Authorization");
    // The scheme match is exact and case-sensitive. Any other Authorization value leaves bearer
    // empty.
    if (authorization.rfind("Bearer ", 0) == 0) call.bearer = authorization.substr(7);

    JsonValue json;
    switch (call.route) {
    case Route::RegisterDevice:
        call.deviceToken = firstParam(call.query, "deviceToken");
        break;
    case Route::JobStatus:
        call.jobId = firstParam(call.query, "_id");
        call.status = firstParam(call.query, "status");
        break;
    case Route::ReceiptFetch:
        // A body that is not JSON, or has no "query" member, leaves orderId empty, and the lookup
        // then answers 404.
        if (parseJson(call.body, json) && json.member("query") != nullptr) {
            call.orderId = jsonStringMember(*json.member("query"), "_id");
        }
        break;
    case Route::PrintError:
        if (parseJson(call.body, json)) {
            call.jobId = jsonStringMember(json, "_id");
            call.error = jsonStringMember(json, "error");
        }
        break;
    case Route::Other:
        break;
    }
    return call;
}

PlatformApiStandIn::Reply PlatformApiStandIn::normalReply(const Call& call)
{
    // Caller holds lock.
    const bool keyAccepted =
        acceptedKeys.empty() || std::find(acceptedKeys.begin(), acceptedKeys.end(), call.bearer) != acceptedKeys.end();
    // Only registrations and receipt fetches check the key; status updates and error reports
    // always succeed.
    switch (call.route) {
    case Route::RegisterDevice:
        if (!keyAccepted) return Reply{401, "{\"message\":\"Invalid print API key.\"}"};
        return Reply{200, kSuccessBody};
    case Route::ReceiptFetch: {
        if (!keyAccepted) return Reply{401, "{\"message\":\"Invalid print API key.\"}"};
        const auto found = receipts.find(call.orderId);
        if (found == receipts.end()) return Reply{404, "{\"message\":\"Order not found.\"}"};
        // A fixed reply is returned exactly as given, whatever its status or body.
        if (found->second.fixedReply) return found->second.reply;
        return Reply{200, "{\"data\":\"" + encodeBase64(found->second.bytes) + "\"}"};
    }
    case Route::JobStatus:
    case Route::PrintError:
        return Reply{200, kSuccessBody};
    case Route::Other:
        break;
    }
    return Reply{404, "{\"message\":\"Not found.\"}"};
}

ScriptedResponse PlatformApiStandIn::answer(const RecordedRequest& request)
{
    // Parsing happens outside the lock, because record() only reads the prefix, which never
    // changes after construction.
    Call call = record(request);
    std::function<void(const Call&)> watcher;
    {
        std::lock_guard guard(lock);
        recorded.push_back(call);
        watcher = observer;
    }
    changed.notify_all();
    // The observer was copied under the lock and runs without it, so it cannot block other
    // requests' recording.
    if (watcher) watcher(call);

    Reply reply;
    {
        std::unique_lock guard(lock);
        // The hold rule is tested with the lock held, and a request that arrives while stopping
        // never waits.
        if (holdMatch && holdMatch(call) && !stopping) {
            const std::uint64_t generation = releaseGeneration;
            ++held;
            // Waking waiters after held is raised lets waitForHeld see the new count.
            changed.notify_all();
            changed.wait(guard, [&] { return releaseGeneration != generation || stopping; });
            --held;
        }
        // Order of choice: the next one-shot reply for the route, then its always-reply, then the
        // normal answer.
        auto script = scripted.find(call.route);
        if (script != scripted.end() && !script->second.empty()) {
            reply = script->second.front();
            script->second.pop_front();
        } else if (auto fixed = always.find(call.route); fixed != always.end()) {
            reply = fixed->second;
        } else {
            reply = normalReply(call);
        }
    }
    ScriptedResponse response = respond(reply.status, reply.body);
    response.delay = reply.delay;
    if (reply.truncated) {
        // The headers promise the body; the connection closes before any of it is sent.
        response.promisedLength = std::max<std::size_t>(reply.body.size(), 1);
        response.body.clear();
    }
    return response;
}

}  // namespace kestrova::test
