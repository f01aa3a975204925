#include "platform_api_stand_in.h"

#include <sys/socket.h>

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>

#include "service/json.h"

namespace kestrova::test {

namespace {

void reuseAddressOnly(int socket)
{
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

const char* const kSuccessBody = "{\"success\":true}";

// Standard Base64 with padding and no line breaks, made independently of the product's codec.
std::string encodeBase64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(std::max(written, 0)));
    return out;
}

PlatformApiStandIn::Route routeOf(const std::string& method, const std::string& path)
{
    using Route = PlatformApiStandIn::Route;
    if (method == "GET" && path == "/printing/pushy/register-device") return Route::RegisterDevice;
    if (method == "POST" && path == "/printing/client/order-to-escpos") return Route::ReceiptFetch;
    if (method == "GET" && path == "/printing/jobs/update/status") return Route::JobStatus;
    if (method == "POST" && path == "/printing/jobs/update/error") return Route::PrintError;
    return Route::Other;
}

std::string firstParam(const std::multimap<std::string, std::string>& query, const std::string& name)
{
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
    server = std::make_unique<httplib::SSLServer>(certificates.serverPem.c_str(), certificates.serverKey.c_str());
    if (!server->is_valid()) {
        startError = "The platform stand-in could not load its certificate and key.";
        return;
    }
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Delete(".*", handler);
    server->Patch(".*", handler);
    // Headers and body leave in separate writes; without this each answer would wait for the
    // client's delayed acknowledgement (about 40 ms), which no real platform adds.
    server->set_tcp_nodelay(true);
    int bound = 0;
    if (port != 0) {
        // A fixed port is ours alone: SO_REUSEADDR only, not the library's default SO_REUSEPORT
        // that lets a second server share the port unnoticed.
        server->set_socket_options(reuseAddressOnly);
        bound = server->bind_to_port("127.0.0.1", port) ? port : 0;
    } else {
        bound = server->bind_to_any_port("127.0.0.1");
    }
    if (bound <= 0) {
        startError = port != 0 ? "The platform stand-in could not bind 127.0.0.1:" + std::to_string(port) + "."
                               : "The platform stand-in could not bind a loopback port.";
        return;
    }
    listenPort = static_cast<std::uint16_t>(bound);
    serverThread = std::thread([this] { server->listen_after_bind(); });
    // stop() is only heard once the accept loop runs; wait for it so that a stand-in destroyed
    // right away still stops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

PlatformApiStandIn::~PlatformApiStandIn()
{
    {
        std::lock_guard guard(lock);
        stopping = true;
        ++releaseGeneration;
    }
    changed.notify_all();
    if (server) server->stop();
    if (serverThread.joinable()) serverThread.join();
}

std::string PlatformApiStandIn::baseUrl() const
{
    return "https://127.0.0.1:" + std::to_string(listenPort) + prefix;
}

void PlatformApiStandIn::putReceipt(const std::string& orderId, const std::string& bytes)
{
    std::lock_guard guard(lock);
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
    holdMatch = std::move(match);
}

void PlatformApiStandIn::releaseHeld()
{
    {
        std::lock_guard guard(lock);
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

PlatformApiStandIn::Call PlatformApiStandIn::record(const httplib::Request& request)
{
    Call call;
    call.method = request.method;
    call.target = request.target;
    call.path = request.path;
    if (prefix.empty()) {
        call.route = routeOf(request.method, request.path);
    } else if (request.path.size() > prefix.size() && request.path.compare(0, prefix.size(), prefix) == 0 &&
               request.path[prefix.size()] == '/') {
        call.route = routeOf(request.method, request.path.substr(prefix.size()));
    }
    for (const auto& [name, value] : request.params) call.query.emplace(name, value);
    for (const auto& [name, value] : request.headers) call.headers.emplace_back(name, value);
    call.body = request.body;
    call.arrived = std::chrono::steady_clock::now();

    const std::string authorization = call.header("Authorization");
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
    switch (call.route) {
    case Route::RegisterDevice:
        if (!keyAccepted) return Reply{401, "{\"message\":\"Invalid print API key.\"}"};
        return Reply{200, kSuccessBody};
    case Route::ReceiptFetch: {
        if (!keyAccepted) return Reply{401, "{\"message\":\"Invalid print API key.\"}"};
        const auto found = receipts.find(call.orderId);
        if (found == receipts.end()) return Reply{404, "{\"message\":\"Order not found.\"}"};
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

void PlatformApiStandIn::handle(const httplib::Request& request, httplib::Response& response)
{
    Call call = record(request);
    std::function<void(const Call&)> watcher;
    {
        std::lock_guard guard(lock);
        recorded.push_back(call);
        watcher = observer;
    }
    changed.notify_all();
    if (watcher) watcher(call);

    Reply reply;
    {
        std::unique_lock guard(lock);
        if (holdMatch && holdMatch(call) && !stopping) {
            const std::uint64_t generation = releaseGeneration;
            ++held;
            changed.notify_all();
            changed.wait(guard, [&] { return releaseGeneration != generation || stopping; });
            --held;
        }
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
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    send(reply, response);
}

void PlatformApiStandIn::send(const Reply& reply, httplib::Response& response)
{
    response.status = reply.status;
    if (reply.truncated) {
        // The headers promise the body; the connection closes before any of it is sent.
        const std::size_t promised = std::max<std::size_t>(reply.body.size(), 1);
        response.set_content_provider(promised, "application/json",
                                      [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
    }
    response.set_content(reply.body, "application/json");
}

}  // namespace kestrova::test
