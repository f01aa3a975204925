/*
 * Runs the dashboard over plain HTTP with httplib on 127.0.0.1. The constructor sets the socket
 * options, registers the routes and binds, then runs listen_after_bind on its own thread and waits
 * up to ten seconds for the server to report that it is running. GET routes read the SandboxState,
 * and POST routes act on the OrderDesk: the form routes answer with a 303 back to / carrying a
 * note, the /api routes with JSON. The POST handlers live in one list so they can be registered
 * with the library and also answered from a pre-routing hook when a POST has no body headers. The
 * destructor stops the server and joins the thread.
 */
#include "dashboard_server.h"

#include <sys/socket.h>

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "dashboard_page.h"
#include "service/json.h"

namespace kestrova::sandbox {

namespace {

// Smallest interval_seconds accepted when that parameter is given; the /api/auto error text also
// quotes it.
constexpr int kShortestInterval = 2;

using PostRoute = std::pair<std::string, std::function<void(const httplib::Request&, httplib::Response&)>>;

// A POST without Content-Length and without Transfer-Encoding has an empty body (HTTP/1.1),
// which is what `curl -X POST URL` sends. The library would instead wait for a body until its
// read time-out and answer 400, so such posts are answered here, before it starts reading.
httplib::Server::HandlerResponse answerBodilessPost(const std::vector<PostRoute>& posts,
                                                    const httplib::Request& request, httplib::Response& response)
{
    // Any other request, or a POST that declares a body, returns Unhandled so the library reads
    // the body and routes it as usual.
    if (request.method != "POST" || request.has_header("Content-Length") || request.has_header("Transfer-Encoding")) {
        return httplib::Server::HandlerResponse::Unhandled;
    }
    // Paths are compared exactly, since the POST routes are fixed strings. A bodiless POST to any
    // other path gets a 404 here.
    for (const auto& [path, handler] : posts) {
        if (path == request.path) {
            handler(request, response);
            return httplib::Server::HandlerResponse::Handled;
        }
    }
    response.status = 404;
    return httplib::Server::HandlerResponse::Handled;
}

std::string jobJson(const JobRecord& job)
{
    // Only these three identifiers are written, each escaped as a JSON string.
    return "{\"job_id\":\"" + escapeJsonString(job.jobId) + "\",\"order_id\":\"" + escapeJsonString(job.orderId) +
           "\",\"printer_id\":\"" + escapeJsonString(job.printerId) + "\"}";
}

std::string errorJson(const std::string& message)
{
    return "{\"error\":\"" + escapeJsonString(message) + "\"}";
}

void backToPage(httplib::Response& response, const std::string& note)
{
    // 303 makes the browser follow with a GET to /, so reloading the page does not post the form
    // again. A non-empty note is URL-encoded into the note parameter that the / route passes to
    // the page.
    response.status = 303;
    response.set_header("Location", note.empty() ? "/" : "/?note=" + httplib::detail::encode_query_param(note));
}

std::vector<JobRecord> raise(OrderDesk& desk, const httplib::Request& request, std::string& error)
{
    const std::string printerId = request.get_param_value("printer_id");
    // An absent or empty printer_id raises an order for every printer, and any other value raises
    // one order. Callers take an empty result as failure and show error.
    if (printerId.empty()) return desk.raiseForEveryPrinter(error);
    JobRecord job;
    if (!desk.raiseOrder(printerId, job, error)) return {};
    return {job};
}

// Applies enabled=true|false and interval_seconds; false when enabled is neither.
bool applyAutomatic(OrderDesk& desk, const httplib::Request& request)
{
    const std::string enabled = request.get_param_value("enabled");
    if (enabled != "true" && enabled != "false") return false;
    int interval = 0;
    if (request.has_param("interval_seconds")) {
        // atoi yields 0 for text that is not a number, so "abc" fails the check just as "1" does.
        // A rejected call returns before setAutomatic and leaves the desk unchanged.
        interval = std::atoi(request.get_param_value("interval_seconds").c_str());
        if (interval < kShortestInterval) return false;
    }
    // Without interval_seconds, interval stays 0 and zero seconds are passed on.
    desk.setAutomatic(enabled == "true", std::chrono::seconds(interval));
    return true;
}

}  // namespace

DashboardServer::DashboardServer(SandboxState& state, OrderDesk& desk, std::uint16_t port)
    : state(state), desk(desk), server(std::make_unique<httplib::Server>())
{
    // SO_REUSEADDR alone: a restarted sandbox gets its port back at once, and a second server
    // cannot share it unnoticed as the library's default SO_REUSEPORT would allow.
    server->set_socket_options([](int socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Routes are registered before the bind, so the handlers are in place before any connection
    // can arrive.
    routes();
    if (!server->bind_to_port("127.0.0.1", port)) {
        // No thread is started on a bind failure. ok() reports this through startError, and it is
        // why the destructor checks joinable.
        startError = "the dashboard could not bind 127.0.0.1:" + std::to_string(port);
        return;
    }
    serverThread = std::thread([this] { server->listen_after_bind(); });
    // The wait polls every millisecond for at most ten seconds. The constructor returns after the
    // deadline either way, because startError only records a bind failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

DashboardServer::~DashboardServer()
{
    // Only a started thread is stopped and joined. stop() makes listen_after_bind return, so the
    // join can finish.
    if (serverThread.joinable()) {
        server->stop();
        serverThread.join();
    }
}

void DashboardServer::routes()
{
    server->Get("/", [this](const httplib::Request& request, httplib::Response& response) {
        response.set_content(dashboardPage(state.snapshot(), request.get_param_value("note")),
                             "text/html; charset=utf-8");
    });
    server->Get("/api/state", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(state.json(), "application/json");
    });
    // The pattern allows one to nine digits, so the value always fits std::stoul, and an id with
    // no receipt answers 404.
    server->Get(R"(/receipts/(\d{1,9})\.svg)", [this](const httplib::Request& request, httplib::Response& response) {
        const auto svg = state.receiptSvg(std::stoul(request.matches[1].str()));
        if (!svg) {
            response.status = 404;
            return;
        }
        response.set_content(*svg, "image/svg+xml");
    });
    std::vector<PostRoute> posts;
    posts.emplace_back("/orders", [this](const httplib::Request& request, httplib::Response& response) {
        std::string error;
        const auto jobs = raise(desk, request, error);
        // On success the note counts the jobs raised, and on failure it is the desk's error text.
        std::string note = jobs.empty() ? error : "Raised " + std::to_string(jobs.size()) + " order(s).";
        backToPage(response, note);
    });
    posts.emplace_back("/auto", [this](const httplib::Request& request, httplib::Response& response) {
        // On success the note is empty, so the redirect goes to / with no query.
        backToPage(response, applyAutomatic(desk, request) ? "" : "Give enabled=true or enabled=false.");
    });
    posts.emplace_back("/api/orders", [this](const httplib::Request& request, httplib::Response& response) {
        std::string error;
        const auto jobs = raise(desk, request, error);
        if (jobs.empty()) {
            response.status = 409;
            response.set_content(errorJson(error), "application/json");
            return;
        }
        std::string body = "{\"jobs\":[";
        // Jobs are joined with commas and no trailing comma; an empty list never reaches this
        // point because it answered 409 above.
        for (std::size_t i = 0; i < jobs.size(); ++i) body += (i ? "," : "") + jobJson(jobs[i]);
        response.set_content(body + "]}", "application/json");
    });
    posts.emplace_back("/api/jobs/resend", [this](const httplib::Request& request, httplib::Response& response) {
        std::string error;
        if (!desk.resend(request.get_param_value("job_id"), error)) {
            response.status = 409;
            response.set_content(errorJson(error), "application/json");
            return;
        }
        response.set_content("{\"ok\":true}", "application/json");
    });
    posts.emplace_back("/api/auto", [this](const httplib::Request& request, httplib::Response& response) {
        if (!applyAutomatic(desk, request)) {
            response.status = 400;
            response.set_content(errorJson("Give enabled=true or enabled=false, and interval_seconds of at least " +
                                           std::to_string(kShortestInterval) + "."),
                                 "application/json");
            return;
        }
        response.set_content("{\"ok\":true}", "application/json");
    });
    // Each POST handler is registered twice: here for posts that carry a body, and through the
    // pre-routing hook for those that do not. The hook captures posts by value because the local
    // vector ends when routes() returns.
    for (const auto& [path, handler] : posts) server->Post(path, handler);
    server->set_pre_routing_handler([posts](const httplib::Request& request, httplib::Response& response) {
        return answerBodilessPost(posts, request, response);
    });
}

}  // namespace kestrova::sandbox
