#include "admin_site.h"

#include <sys/socket.h>

#include <httplib.h>
#include <openssl/rand.h>

#include <chrono>

#include "escpos_svg.h"

namespace kestrova::sandbox {

namespace {

const char* const kCookie = "kestrova_admin";

const char* const kStyle =
    "<style>body{font-family:DejaVu Sans,sans-serif;background:#f3f1ec;margin:0;color:#222}"
    "header{background:#2f4858;color:#fff;padding:14px 24px;font-size:20px}"
    "main{max-width:760px;margin:32px auto;background:#fff;padding:24px 32px;border-radius:8px;"
    "box-shadow:0 1px 4px #0002}label{display:block;margin:14px 0 4px}"
    "input{width:100%;padding:8px;font-size:16px;box-sizing:border-box}"
    "button{margin-top:20px;padding:10px 22px;font-size:16px;font-family:inherit;background:#2f4858;color:#fff;border:0;"
    "border-radius:4px}.error{color:#b00020}.hint{color:#666;font-size:13px}"
    "table{border-collapse:collapse;width:100%}td,th{border-bottom:1px solid #ddd;padding:6px;text-align:left}"
    "</style>";

// Only the title is escaped here. body goes in as given, so callers must escape every value they
// put into it, as ordersPage does.
std::string page(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + escapeXml(title) +
           "</title>" + kStyle + "</head><body><header>Sandbox Bistro &middot; Admin</header><main>" + body +
           "</main></body></html>";
}

// RAND_bytes fills 16 bytes, which become 32 lowercase hex digits, high nibble first; for example,
// byte 0xA7 gives "a7". An empty string reports that RAND_bytes failed.
std::string newSessionId()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static const char* const hex = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 0x0F];
    }
    return id;
}

// Splits the Cookie header at each ';', drops leading spaces and returns the value of the first
// piece starting with "name=". For "a=1; kestrova_admin=abc" the second piece gives "abc". A
// missing header or no match gives an empty string.
std::string cookieValue(const httplib::Request& request, const std::string& name)
{
    const std::string header = request.get_header_value("Cookie");
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(pos, end - pos);
        pair.erase(0, pair.find_first_not_of(' '));
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        pos = end + 1;
    }
    return {};
}

// A 303 makes the browser follow with a GET, including after the sign-in and sign-out POSTs.
void redirect(httplib::Response& response, const std::string& location)
{
    response.status = 303;
    response.set_header("Location", location);
}

}  // namespace

AdminSite::AdminSite(SandboxState& state, const std::string& certificateFile, const std::string& keyFile,
                     std::uint16_t port)
    : state(state), server(std::make_unique<httplib::SSLServer>(certificateFile.c_str(), keyFile.c_str()))
{
    // is_valid is false when the certificate or key could not be loaded; in that case no routes
    // are set and no thread is started.
    if (!server->is_valid()) {
        startError = "the admin site could not load " + certificateFile;
        return;
    }
    // SO_REUSEADDR alone: a restarted sandbox gets its port back at once, and a second server
    // cannot share it unnoticed as the library's default SO_REUSEPORT would allow.
    server->set_socket_options([](int socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Both bare paths go to the sign-in page, which in turn sends signed-in users on to the
    // orders.
    server->Get("/", [](const httplib::Request&, httplib::Response& response) { redirect(response, "/admin/"); });
    server->Get("/admin", [](const httplib::Request&, httplib::Response& response) { redirect(response, "/admin/"); });
    server->Get("/admin/", [this](const httplib::Request& q, httplib::Response& r) { signInPage(q, r); });
    server->Post("/admin/login", [this](const httplib::Request& q, httplib::Response& r) { signIn(q, r); });
    server->Get("/admin/orders", [this](const httplib::Request& q, httplib::Response& r) { ordersPage(q, r); });
    server->Post("/admin/logout", [this](const httplib::Request& q, httplib::Response& r) { signOut(q, r); });
    // Binding only the loopback address means the site can be reached from this machine alone.
    if (!server->bind_to_port("127.0.0.1", port)) {
        startError = "the admin site could not bind 127.0.0.1:" + std::to_string(port);
        return;
    }
    // listen_after_bind stays in its accept loop until stop is called, so it runs on its own
    // thread. The loop below polls every millisecond and returns once the server is running or
    // after 10 seconds.
    serverThread = std::thread([this] { server->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// serverThread is joinable only if the constructor got as far as starting it. stop must come
// first, because otherwise join would wait on the accept loop forever.
AdminSite::~AdminSite()
{
    if (serverThread.joinable()) {
        server->stop();
        serverThread.join();
    }
}

// Searches sessions linearly, under lock, for the cookie's id. user is filled only on a match and
// may be null when the caller needs only the yes or no.
bool AdminSite::signedIn(const httplib::Request& request, std::string* user) const
{
    const std::string id = cookieValue(request, kCookie);
    if (id.empty()) return false;
    std::lock_guard guard(lock);
    for (const auto& [session, name] : sessions) {
        if (session == id) {
            if (user != nullptr) *user = name;
            return true;
        }
    }
    return false;
}

void AdminSite::signInPage(const httplib::Request& request, httplib::Response& response)
{
    if (signedIn(request)) return redirect(response, "/admin/orders");
    const bool failed = request.has_param("failed");
    std::string body = "<h1>Sign in</h1>";
    // signIn's redirect adds the failed parameter when a field was left empty.
    if (failed) body += "<p class=\"error\">Enter your user name and your password.</p>";
    body +=
        "<form method=\"post\" action=\"/admin/login\">"
        "<label for=\"username\">User name</label>"
        "<input type=\"text\" id=\"username\" name=\"username\" autocomplete=\"username\">"
        "<label for=\"password\">Password</label>"
        "<input type=\"password\" id=\"password\" name=\"password\" autocomplete=\"current-password\">"
        "<button type=\"submit\" id=\"sign-in\">Sign in</button></form>"
        "<p class=\"hint\">Sandbox: any user name and password sign in.</p>";
    response.set_content(page("Sign in - Sandbox Bistro", body), "text/html; charset=utf-8");
}

void AdminSite::signIn(const httplib::Request& request, httplib::Response& response)
{
    const std::string user = request.get_param_value("username");
    const std::string password = request.get_param_value("password");
    // Both fields must be non-empty; nothing else about them is checked.
    if (user.empty() || password.empty()) return redirect(response, "/admin/?failed=1");
    const std::string id = newSessionId();
    // When no random id could be made, no session is stored and no cookie is sent.
    if (id.empty()) {
        response.status = 500;
        return;
    }
    {
        std::lock_guard guard(lock);
        sessions.emplace(id, user);
    }
    // Records the sign-in in the shared sandbox state after lock has been released.
    state.addSignIn(user);
    // Path=/admin sends the cookie only with admin requests, Secure sends it only over HTTPS, and
    // HttpOnly hides it from page scripts.
    response.set_header("Set-Cookie",
                        std::string(kCookie) + "=" + id + "; Path=/admin; Secure; HttpOnly; SameSite=Lax");
    redirect(response, "/admin/orders");
}

void AdminSite::ordersPage(const httplib::Request& request, httplib::Response& response)
{
    std::string user;
    if (!signedIn(request, &user)) return redirect(response, "/admin/");
    const SandboxSnapshot snapshot = state.snapshot();
    std::string rows;
    std::size_t shown = 0;
    // Walks the snapshot's job list from its end, skips jobs without raisedHere, and stops after
    // 20 rows.
    for (auto job = snapshot.jobs.rbegin(); job != snapshot.jobs.rend() && shown < 20; ++job) {
        if (!job->raisedHere) continue;
        ++shown;
        std::string last = "waiting for the printer";
        // The last status or error event wins; a job with neither shows the waiting text.
        for (const JobEvent& event : job->events) {
            if (event.kind == "status" || event.kind == "error") last = event.value;
        }
        rows += "<tr><td>" + escapeXml(job->orderId) + "</td><td>" + escapeXml(job->printerId) + "</td><td>" +
                escapeXml(isoTime(job->raised)) + "</td><td>" + escapeXml(last) + "</td></tr>";
    }
    // An empty table gets a single row spanning all four columns.
    if (rows.empty()) rows = "<tr><td colspan=\"4\">No orders yet.</td></tr>";
    const std::string body = "<h1>Orders</h1><p>Signed in as <b id=\"user\">" + escapeXml(user) +
                             "</b>.</p><table><tr><th>Order</th><th>Printer</th><th>Placed (UTC)</th>"
                             "<th>Print status</th></tr>" +
                             rows +
                             "</table><form method=\"post\" action=\"/admin/logout\"><button type=\"submit\">"
                             "Sign out</button></form>";
    response.set_content(page("Orders - Sandbox Bistro", body), "text/html; charset=utf-8");
}

void AdminSite::signOut(const httplib::Request& request, httplib::Response& response)
{
    // Runs without checking sign-in. A request without the cookie gives an empty id, which signIn
    // never stores, so nothing is removed.
    const std::string id = cookieValue(request, kCookie);
    {
        std::lock_guard guard(lock);
        for (auto it = sessions.begin(); it != sessions.end();) {
            // Erases every entry keyed by this id, using the iterator that erase returns so that
            // the loop stays valid.
            it = it->first == id ? sessions.erase(it) : std::next(it);
        }
    }
    // An empty value with Max-Age=0 and the same Path tells the browser to drop the cookie.
    response.set_header("Set-Cookie", std::string(kCookie) + "=; Path=/admin; Max-Age=0; Secure; HttpOnly");
    redirect(response, "/admin/");
}

}  // namespace kestrova::sandbox

