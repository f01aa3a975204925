/*
 * Serves the push service's device registration and validation routes through handlers on an
 * HttpsStandIn, keeping the device list in memory under one mutex. Registration mints a token and
 * an auth secret, from the one-shot pair set by setNextCredentials or else random hex, and
 * replaces any entry with the same token. Validation only checks whether the token/auth pair is in
 * the list. Every change to the list rewrites the credentials file while the lock is still held,
 * so the file follows the changes in order.
 */
#include "push_api_stand_in.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "service/json.h"

namespace kestrova::test {

namespace {

std::string randomHex(std::size_t digits)
{
    static std::mutex generatorLock;
    // One generator for the whole process, seeded once; the mutex is needed because handlers run
    // on server threads at the same time.
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::lock_guard<std::mutex> guard(generatorLock);
    std::string text;
    // Each digit takes the low four bits of a 64-bit draw, so 22 digits give an 88-bit token.
    for (std::size_t i = 0; i < digits; ++i) text.push_back(kHex[generator() & 0x0F]);
    return text;
}

ScriptedResponse refuse(int status, const std::string& why)
{
    // The reason is escaped, so quotes in it cannot break the JSON body.
    return respond(status, "{\"error\":\"" + escapeJsonString(why) + "\"}");
}

// The request's JSON object when it is one with "sdk" equal to the number 1000.
bool parseSdkRequest(const RecordedRequest& request, JsonValue& body)
{
    if (!parseJson(request.body, body) || body.type != JsonType::Object) return false;
    const JsonValue* sdk = body.member("sdk");
    return sdk != nullptr && sdk->type == JsonType::Number && sdk->text == "1000";
}

}  // namespace

PushApiStandIn::PushApiStandIn(const TestCertificatePaths& certificates) : PushApiStandIn(certificates, 0) {}

PushApiStandIn::PushApiStandIn(const TestCertificatePaths& certificates, std::uint16_t port)
    : http(HttpsStandIn::Scheme::Https, certificates, port)
{
    // The handlers capture this and take lock themselves, so concurrent requests are serialized
    // only around the device list.
    http.setHandler("POST", "/register", [this](const RecordedRequest& request) { return registerDevice(request); });
    http.setHandler("POST", "/devices/auth", [this](const RecordedRequest& request) { return validateDevice(request); });
}

std::vector<PushApiStandIn::Device> PushApiStandIn::devices() const
{
    std::lock_guard<std::mutex> guard(lock);
    // Returns a copy taken under the lock, so the caller can read it while server threads keep
    // changing the list.
    return known;
}

void PushApiStandIn::addDevice(const std::string& token, const std::string& auth)
{
    std::lock_guard<std::mutex> guard(lock);
    // appId and platform stay empty for devices added this way.
    known.push_back({token, auth, {}, {}});
    writeCredentialsLocked();
}

void PushApiStandIn::forgetDevice(const std::string& token)
{
    std::lock_guard<std::mutex> guard(lock);
    // Removes every entry with that token. An unknown token leaves the list as it was, but the
    // file is still rewritten.
    known.erase(std::remove_if(known.begin(), known.end(), [&](const Device& d) { return d.token == token; }),
                known.end());
    writeCredentialsLocked();
}

void PushApiStandIn::setNextCredentials(const std::string& token, const std::string& auth)
{
    std::lock_guard<std::mutex> guard(lock);
    nextToken = token;
    nextAuth = auth;
}

void PushApiStandIn::setExpectedAppId(const std::string& appId)
{
    std::lock_guard<std::mutex> guard(lock);
    expectedAppId = appId;
}

void PushApiStandIn::setCredentialsFile(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock);
    credentialsFile = path;
    // Writes at once, even an empty list, so the file exists before any registration.
    writeCredentialsLocked();
}

void PushApiStandIn::setRegistrationObserver(std::function<void(const Device&)> callback)
{
    std::lock_guard<std::mutex> guard(lock);
    observer = std::move(callback);
}

// Written to a temporary file and renamed over the old one, so that a reader (the broker
// plugin, on every login) never sees half a list.
void PushApiStandIn::writeCredentialsLocked() const
{
    // With no file set, the devices live only in memory.
    if (credentialsFile.empty()) return;
    const std::string temporary = credentialsFile + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    // If the temporary file cannot be opened, the old file keeps its contents.
    if (file == nullptr) return;
    for (const Device& device : known) std::fprintf(file, "%s %s\n", device.token.c_str(), device.auth.c_str());
    const bool written = std::fclose(file) == 0;
    // std::filesystem::rename replaces an existing file in both editions (std::rename does
    // not on Windows).
    std::error_code failed;
    if (written) std::filesystem::rename(temporary, credentialsFile, failed);
    // On either failure the temporary file is removed and the previous list stays in place.
    if (!written || failed) std::remove(temporary.c_str());
}

ScriptedResponse PushApiStandIn::registerDevice(const RecordedRequest& request)
{
    JsonValue body;
    if (!parseSdkRequest(request, body)) return refuse(400, "Invalid registration request.");
    Device device;
    device.appId = jsonStringMember(body, "appId");
    device.platform = jsonStringMember(body, "platform");
    // An empty appId or platform gets the same 400 as a malformed body.
    if (device.appId.empty() || device.platform.empty()) return refuse(400, "Invalid registration request.");

    std::function<void(const Device&)> notify;
    {
        std::lock_guard<std::mutex> guard(lock);
        // This check runs before the pending credentials are used, so a refused registration
        // leaves setNextCredentials in effect for the next one.
        if (!expectedAppId.empty() && device.appId != expectedAppId) return refuse(401, "Unknown application id.");
        // Token and auth fall back separately. For example, with setNextCredentials("T", "") the
        // reply is token T with a random 64-digit auth.
        device.token = nextToken.empty() ? randomHex(22) : nextToken;
        device.auth = nextAuth.empty() ? randomHex(64) : nextAuth;
        // Cleared here so the override serves exactly one registration.
        nextToken.clear();
        nextAuth.clear();
        // A token registered again replaces its earlier entry.
        known.erase(std::remove_if(known.begin(), known.end(), [&](const Device& d) { return d.token == device.token; }),
                    known.end());
        known.push_back(device);
        writeCredentialsLocked();
        // The observer is copied under the lock and called after it is released, so the callback
        // may call devices() without deadlocking.
        notify = observer;
    }
    if (notify) notify(device);
    return respond(200, "{\"token\":\"" + escapeJsonString(device.token) + "\",\"auth\":\"" +
                            escapeJsonString(device.auth) + "\"}");
}

ScriptedResponse PushApiStandIn::validateDevice(const RecordedRequest& request)
{
    JsonValue body;
    if (!parseSdkRequest(request, body)) return refuse(400, "Invalid validation request.");
    const std::string token = jsonStringMember(body, "token");
    const std::string auth = jsonStringMember(body, "auth");
    if (token.empty() || auth.empty()) return refuse(400, "Invalid validation request.");
    std::lock_guard<std::mutex> guard(lock);
    // Both halves must match one entry. A forgotten or re-registered token with its old auth gets
    // a 401.
    const bool valid = std::any_of(known.begin(), known.end(),
                                   [&](const Device& d) { return d.token == token && d.auth == auth; });
    if (!valid) return refuse(401, "Invalid device credentials.");
    return respond(200, R"({"success":true})");
}

}  // namespace kestrova::test
