#pragma once
// A scriptable HTTPS (or plain HTTP) server on an ephemeral loopback port, for tests and the
// sandbox. Built on cpp-httplib with OpenSSL and the run's throwaway certificates. In the
// Linux edition the server runs in this process; in the Windows edition (tests under Wine) it
// runs in the native peer host, which hands every request back to this object to be
// answered, so scripts, handlers and recorded requests live here in both editions.
//
// Answers are scripted per route (method + path, the query not included):
//   1. queued one-shot responses (queueResponse), oldest first;
//   2. else the route's standing response (setResponse), which overrides a handler;
//   3. else the route's handler (setHandler), which computes an answer from the request;
//   4. else 404 {"message":"No scripted response."}.
// A response can be delayed, can promise more body than it sends (Content-Length larger than
// the body, then the connection is closed), or can drop the connection without answering.
//
// Every request is recorded (method, path, query, headers, body, arrival time) before it is
// answered; the wait helpers block until enough requests arrived or a deadline passes. All
// members are thread-safe. No test framework is needed.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_ca.h"

namespace kestrova::test {

class StandInServer;

struct ScriptedResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";  // empty: no Content-Type header
    std::vector<std::pair<std::string, std::string>> headers;  // further response headers
    std::chrono::milliseconds delay{0};  // wait before answering (cut short when the server stops)
    // Content-Length announced instead of the body's size. When it is larger, the body is sent
    // and the connection closed: the client receives fewer bytes than promised.
    std::optional<std::size_t> promisedLength;
    bool dropConnection = false;  // close the connection without any response
};

// A response with a JSON (or any) body.
ScriptedResponse respond(int status, std::string body = {});

struct RecordedRequest {
    std::string method;
    std::string path;    // as sent, without the query
    std::string query;   // the text after '?', still percent-encoded; empty when there is none
    std::string target;  // the request target exactly as sent
    std::vector<std::pair<std::string, std::string>> headers;  // as received (names in sorted order)
    std::string body;
    std::chrono::steady_clock::time_point time;  // when it was received

    bool hasHeader(const std::string& name) const;     // case-insensitive
    std::string header(const std::string& name) const; // first value; empty when absent
};

using RouteHandler = std::function<ScriptedResponse(const RecordedRequest&)>;

class HttpsStandIn {
public:
    enum class Scheme { Https, PlainHttp };

    // Starts serving at once on 127.0.0.1 with an ephemeral port; ok() tells whether it did.
    explicit HttpsStandIn(Scheme scheme = Scheme::Https,
                          const TestCertificatePaths& certificates = sharedTestCertificates());
    explicit HttpsStandIn(const TestCertificatePaths& certificates) : HttpsStandIn(Scheme::Https, certificates) {}
    // The same on a fixed loopback port (0: ephemeral), as the sandbox needs; ok() is false
    // when the port is taken.
    HttpsStandIn(Scheme scheme, const TestCertificatePaths& certificates, std::uint16_t port);
    // Stops the server; delayed answers are cut short.
    ~HttpsStandIn();

    HttpsStandIn(const HttpsStandIn&) = delete;
    HttpsStandIn& operator=(const HttpsStandIn&) = delete;

    bool ok() const { return startError.empty(); }
    const std::string& error() const { return startError; }
    std::uint16_t port() const { return listenPort; }
    // "https://<host>:<port>" (or "http://..."). Without a host, the edition's loopback name:
    // 127.0.0.1 on Linux; localhost on Windows, whose HTTP client verifies a loopback server
    // only under that name. "localhost" and "127.0.0.1" name the same server under two hosts.
    std::string baseUrl(const std::string& host = {}) const;
    std::string url(const std::string& pathAndQuery, const std::string& host = {}) const;
    static std::string defaultHost();

    // --- Scripts --------------------------------------------------------------------------
    void setResponse(const std::string& method, const std::string& path, ScriptedResponse response);
    void queueResponse(const std::string& method, const std::string& path, ScriptedResponse response);
    // The handler runs on a server thread without the stand-in's lock held.
    void setHandler(const std::string& method, const std::string& path, RouteHandler handler);
    // Removes the route's queued and standing responses; its handler stays.
    void clearResponses(const std::string& method, const std::string& path);
    void clearScripts();

    // --- Recorded requests ----------------------------------------------------------------
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;
    std::size_t requestCount() const;
    std::size_t requestCount(const std::string& method, const std::string& path) const;
    void clearRequests();

    // Wait until at least count requests (of the route) were recorded; false at the deadline.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForRequests(const std::string& method, const std::string& path, std::size_t count,
                         std::chrono::milliseconds timeout) const;

private:
    using RouteKey = std::pair<std::string, std::string>;

    // Picks the answer to a request and records the request; called on a server thread.
    ScriptedResponse answer(const RecordedRequest& request);
    ScriptedResponse choose(const RecordedRequest& request);

    std::uint16_t listenPort = 0;
    bool tls = true;
    std::string startError;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    // Guarded by lock.
    std::vector<RecordedRequest> recorded;
    std::map<RouteKey, std::deque<ScriptedResponse>> queued;
    std::map<RouteKey, RouteHandler> handlers;
    std::map<RouteKey, ScriptedResponse> standing;

    std::unique_ptr<StandInServer> listener;  // last: stopped before the scripts above go
};

}  // namespace kestrova::test
