#pragma once
// The ordering platform's REST API as the print service uses it, served over HTTPS on an
// ephemeral loopback port with the run's throwaway test certificates (served in process on
// Linux, through the native peer host for the Windows edition's tests). It answers
// exactly the four calls the service makes:
//
//   GET  /printing/pushy/register-device?deviceToken=T    bearer = a printer's Print API key
//   POST /printing/client/order-to-escpos                  {"query":{"_id":ORDER}}, same bearer
//                                                          -> {"data":"<receipt in Base64>"}
//   GET  /printing/jobs/update/status?_id=JOB&status=S
//   POST /printing/jobs/update/error                       {"_id":JOB,"error":MESSAGE}
//
// and records every request it receives (any path), in arrival order, before answering it.
// The behaviour can be scripted per route: replace the next replies (a status, a body, a delay,
// or a body that is promised but never sent), hold matching requests until released (a test
// can act while the service is blocked in that call), and watch requests as they arrive.
// Used by the delivery and MQTT suites, the benchmarks and the sandbox; no test framework is
// needed. Every member is thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_ca.h"

namespace kestrova::test {

class StandInServer;
struct RecordedRequest;
struct ScriptedResponse;

class PlatformApiStandIn {
public:
    enum class Route { RegisterDevice, ReceiptFetch, JobStatus, PrintError, Other };

    // One request as it arrived. The decoded fields are filled where the route has them and
    // the request was well formed; the raw fields are always there.
    struct Call {
        Route route = Route::Other;
        std::string method;                                       // "GET", "POST", ...
        std::string target;                                       // as sent: path and raw query
        std::string path;                                         // without the query
        std::multimap<std::string, std::string> query;            // decoded query parameters
        std::vector<std::pair<std::string, std::string>> headers; // as received, in order
        std::string body;
        std::string bearer;       // the token after "Bearer " in Authorization, else empty
        std::string jobId;        // JobStatus and PrintError: "_id"
        std::string status;       // JobStatus: "status"
        std::string error;        // PrintError: "error"
        std::string orderId;      // ReceiptFetch: query._id
        std::string deviceToken;  // RegisterDevice: "deviceToken"
        std::chrono::steady_clock::time_point arrived;

        // The value of the first header with this name (case-insensitive); empty when absent.
        std::string header(const std::string& name) const;
        bool hasHeader(const std::string& name) const;
    };

    // A scripted answer. The body is sent as application/json.
    struct Reply {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};  // wait before answering
        bool truncated = false;              // promise the body's length, send nothing, close
    };

    // Starts serving at once; ok() tells whether it did.
    explicit PlatformApiStandIn(const TestCertificatePaths& certificates = sharedTestCertificates());
    // The same on a fixed loopback port (0: ephemeral) with the API under a path prefix such
    // as "/api" (the sandbox's layout): the routes above are then recognised only below the
    // prefix, Call::path keeps the path as sent, and baseUrl() ends with the prefix.
    PlatformApiStandIn(const TestCertificatePaths& certificates, std::uint16_t port, std::string pathPrefix);
    // Releases held requests and stops the server (waits for requests being answered).
    ~PlatformApiStandIn();

    PlatformApiStandIn(const PlatformApiStandIn&) = delete;
    PlatformApiStandIn& operator=(const PlatformApiStandIn&) = delete;

    bool ok() const { return startError.empty(); }
    const std::string& error() const { return startError; }
    std::uint16_t port() const { return listenPort; }
    // "https://<loopback name>:<port>" (see StandInServer::defaultHost) and the path prefix:
    // the platform API base the service is given.
    std::string baseUrl() const;

    // --- Data -----------------------------------------------------------------------------
    // The receipt served for an order (answered as {"data":"<Base64 of bytes>"}).
    void putReceipt(const std::string& orderId, const std::string& bytes);
    // A fixed answer for every fetch of this order (to serve a malformed "data", say).
    void putReceiptReply(const std::string& orderId, Reply reply);
    void removeReceipt(const std::string& orderId);
    // When at least one key is accepted, fetches and registrations with any other bearer are
    // answered 401 {"message":"Invalid print API key."}. By default every bearer is accepted.
    void acceptApiKey(const std::string& apiKey);

    // Without a script: registrations, status updates and error reports answer 200
    // {"success":true}; a fetch of an unknown order answers 404 {"message":"Order not found."};
    // other paths answer 404.

    // --- Scripts --------------------------------------------------------------------------
    // The next `times` requests of the route get this reply instead of the normal one.
    void scriptReplies(Route route, const Reply& reply, int times = 1);
    // Every request of the route gets this reply until clearScripts().
    void scriptAlways(Route route, const Reply& reply);
    void clearScripts();

    // Requests for which `match` is true wait, after being recorded and before being answered,
    // until releaseHeld() (or until the stand-in is destroyed). One rule at a time; an empty
    // function removes it (requests already held stay held until released).
    void holdRequests(std::function<bool(const Call&)> match);
    void releaseHeld();
    std::size_t heldCount() const;

    // Called on a server thread for each request, after it was recorded and before it is
    // answered (and before any hold). Keep it short; it must not call back into the stand-in's
    // waiting helpers.
    void setObserver(std::function<void(const Call&)> observer);

    // --- Recorded requests ----------------------------------------------------------------
    std::vector<Call> calls() const;
    std::vector<Call> calls(Route route) const;
    std::size_t callCount(Route route) const;
    // The statuses reported for one job, in arrival order.
    std::vector<std::string> statusesFor(const std::string& jobId) const;
    // The error texts reported for one job, in arrival order.
    std::vector<std::string> errorsFor(const std::string& jobId) const;
    void clearCalls();

    // Block until the condition holds over the recorded calls or the timeout passes;
    // returns whether it held.
    bool waitFor(const std::function<bool(const std::vector<Call>&)>& condition,
                 std::chrono::milliseconds timeout) const;
    bool waitForCalls(Route route, std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForStatus(const std::string& jobId, const std::string& status, std::chrono::milliseconds timeout) const;
    bool waitForError(const std::string& jobId, std::chrono::milliseconds timeout) const;
    bool waitForHeld(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct ReceiptEntry {
        bool fixedReply = false;
        std::string bytes;
        Reply reply;
    };

    ScriptedResponse answer(const RecordedRequest& request);
    Call record(const RecordedRequest& request);
    Reply normalReply(const Call& call);

    std::unique_ptr<StandInServer> server;
    std::uint16_t listenPort = 0;
    std::string prefix;
    std::string startError;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    // Guarded by lock.
    std::vector<Call> recorded;
    std::map<std::string, ReceiptEntry> receipts;
    std::vector<std::string> acceptedKeys;
    std::map<Route, std::deque<Reply>> scripted;
    std::map<Route, Reply> always;
    std::function<bool(const Call&)> holdMatch;
    std::function<void(const Call&)> observer;
    std::uint64_t releaseGeneration = 0;
    std::size_t held = 0;
    bool stopping = false;
};

}  // namespace kestrova::test
