// The HTTPS stand-in: scripts, handlers and recorded requests, on the edition's server
// (stand_in_server.h).

#include "https_stand_in.h"

#include "stand_in_server.h"

#include <algorithm>
#include <cctype>

namespace kestrova::test {

namespace {

// Header names compare case-insensitively; the cast to unsigned char keeps bytes above 127 out of
// tolower's undefined negative range.
bool equalNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Other fields keep their defaults: application/json, no delay, no drop.
ScriptedResponse respond(int status, std::string body)
{
    ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

bool RecordedRequest::hasHeader(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return equalNoCase(header.first, name); });
}

// Returns the first match in stored order; the result is empty both when the header is absent and
// when its value is empty, which hasHeader tells apart.
std::string RecordedRequest::header(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        if (equalNoCase(key, name)) return value;
    }
    return {};
}

HttpsStandIn::HttpsStandIn(Scheme scheme, const TestCertificatePaths& certificates)
    : HttpsStandIn(scheme, certificates, 0)
{
}

// Server threads may call answer() through the captured this as soon as the server starts; on
// failure startError is set and listenPort stays 0.
HttpsStandIn::HttpsStandIn(Scheme scheme, const TestCertificatePaths& certificates, std::uint16_t fixedPort)
    : tls(scheme == Scheme::Https)
{
    listener = std::make_unique<StandInServer>(tls, certificates, fixedPort,
                                               [this](const RecordedRequest& request) { return answer(request); });
    if (!listener->ok()) {
        startError = listener->error();
        return;
    }
    listenPort = listener->port();
}

HttpsStandIn::~HttpsStandIn()
{
    // Stopping the server before any member is destroyed keeps server threads out of answer()
    // while the maps, mutex and condition variable go away.
    listener.reset();
}

std::string HttpsStandIn::defaultHost()
{
    return StandInServer::defaultHost();
}

std::string HttpsStandIn::baseUrl(const std::string& host) const
{
    return std::string(tls ? "https://" : "http://") + (host.empty() ? defaultHost() : host) + ":" +
           std::to_string(listenPort);
}

std::string HttpsStandIn::url(const std::string& pathAndQuery, const std::string& host) const
{
    return baseUrl(host) + pathAndQuery;
}

void HttpsStandIn::setResponse(const std::string& method, const std::string& path, ScriptedResponse response)
{
    std::lock_guard<std::mutex> guard(lock);
    // A later call replaces the route's standing response; routes match method and path exactly,
    // case included.
    standing[{method, path}] = std::move(response);
}

void HttpsStandIn::queueResponse(const std::string& method, const std::string& path, ScriptedResponse response)
{
    std::lock_guard<std::mutex> guard(lock);
    // Queueing A then B yields A, then B, then the standing response or handler.
    queued[{method, path}].push_back(std::move(response));
}

void HttpsStandIn::setHandler(const std::string& method, const std::string& path, RouteHandler handler)
{
    std::lock_guard<std::mutex> guard(lock);
    handlers[{method, path}] = std::move(handler);
}

void HttpsStandIn::clearResponses(const std::string& method, const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock);
    // The route's handler, if any, stays and answers the route afterwards.
    queued.erase({method, path});
    standing.erase({method, path});
}

void HttpsStandIn::clearScripts()
{
    std::lock_guard<std::mutex> guard(lock);
    queued.clear();
    handlers.clear();
    standing.clear();
}

std::vector<RecordedRequest> HttpsStandIn::requests() const
{
    std::lock_guard<std::mutex> guard(lock);
    // Returns a copy, so callers iterate without holding the lock.
    return recorded;
}

std::vector<RecordedRequest> HttpsStandIn::requests(const std::string& method, const std::string& path) const
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<RecordedRequest> matching;
    for (const RecordedRequest& request : recorded) {
        if (request.method == method && request.path == path) matching.push_back(request);
    }
    return matching;
}

std::size_t HttpsStandIn::requestCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return recorded.size();
}

std::size_t HttpsStandIn::requestCount(const std::string& method, const std::string& path) const
{
    return requests(method, path).size();
}

void HttpsStandIn::clearRequests()
{
    std::lock_guard<std::mutex> guard(lock);
    recorded.clear();
}

bool HttpsStandIn::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(lock);
    // The predicate's final value is returned, so a count that is already reached, or zero, gives
    // true at once.
    return changed.wait_for(guard, timeout, [&] { return recorded.size() >= count; });
}

bool HttpsStandIn::waitForRequests(const std::string& method, const std::string& path, std::size_t count,
                                   std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout, [&] {
        // Matching requests are recounted on every wake-up, since a request on any route notifies.
        return static_cast<std::size_t>(std::count_if(recorded.begin(), recorded.end(), [&](const RecordedRequest& r) {
                   return r.method == method && r.path == path;
               })) >= count;
    });
}

ScriptedResponse HttpsStandIn::choose(const RecordedRequest& request)
{
    RouteHandler handler;
    {
        std::lock_guard<std::mutex> guard(lock);
        const RouteKey key{request.method, request.path};
        // An emptied queue stays in the map as an empty deque; the emptiness check lets it fall
        // through.
        if (auto it = queued.find(key); it != queued.end() && !it->second.empty()) {
            ScriptedResponse next = std::move(it->second.front());
            it->second.pop_front();
            return next;
        }
        if (auto it = standing.find(key); it != standing.end()) {
            // Standing responses are copied and never consumed, so one answers any number of
            // requests.
            return it->second;
        } else if (auto it = handlers.find(key); it != handlers.end()) {
            handler = it->second;
        } else {
            return respond(404, R"({"message":"No scripted response."})");
        }
    }
    // The handler was copied out under the lock and runs after it is released, so it may call this
    // object's locking methods without deadlock.
    return handler(request);
}

ScriptedResponse HttpsStandIn::answer(const RecordedRequest& request)
{
    // The request is recorded only after choose(), so a handler calling requests() does not yet
    // see it.
    ScriptedResponse reply = choose(request);
    {
        std::lock_guard<std::mutex> guard(lock);
        recorded.push_back(request);
    }
    // notify_all, since several threads may wait for different counts or routes.
    changed.notify_all();
    return reply;
}

}  // namespace kestrova::test
