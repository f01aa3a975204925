#include "admin_site.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

namespace kestrova::webtest {

AdminSite::AdminSite(const kestrova::test::TestCertificatePaths& certificates) : certificates_(certificates) {}

AdminSite::~AdminSite()
{
    stop();
}

void AdminSite::setPage(const std::string& path, const std::string& html)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[path] = html;
}

void AdminSite::setRedirect(const std::string& path, const std::string& location)
{
    std::lock_guard<std::mutex> lock(mutex_);
    redirects_[path] = location;
}

void AdminSite::holdNextRequests(const std::string& path, int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    toHold_[path] = count;
    releaseAll_ = false;
}

void AdminSite::releaseHeldRequests()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        toHold_.clear();
        releaseAll_ = true;
    }
    released_.notify_all();
}

void AdminSite::record(const std::string& method, const std::string& path, const std::string& body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back({method, path, body, std::chrono::steady_clock::now()});
}

void AdminSite::waitWhileHeld(const std::string& path)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto held = toHold_.find(path);
    if (held == toHold_.end() || held->second <= 0) return;
    --held->second;
    // Bounded, so that a forgotten release cannot keep a server thread forever.
    released_.wait_for(lock, std::chrono::seconds(60), [this] { return releaseAll_; });
}

bool AdminSite::start(int port)
{
    stop();
    server_ = std::make_unique<httplib::SSLServer>(certificates_.serverPem.c_str(), certificates_.serverKey.c_str());
    if (!server_->is_valid()) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        releaseAll_ = false;
    }

    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        record("GET", request.path, {});
        waitWhileHeld(request.path);
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto redirect = redirects_.find(request.path); redirect != redirects_.end()) {
            response.set_redirect(redirect->second, 302);
        } else if (auto page = pages_.find(request.path); page != pages_.end()) {
            response.set_header("Cache-Control", "no-store");
            response.set_content(page->second, "text/html; charset=utf-8");
        } else {
            response.status = 404;
            response.set_content("not found", "text/plain");
        }
    });
    server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
        record("POST", request.path, request.body);
        response.set_redirect("/", 303);
    });

    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return false;
    } else {
        if (!server_->bind_to_port("127.0.0.1", port)) return false;
        port_ = port;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return server_->is_running();
}

void AdminSite::stop()
{
    if (!server_) return;
    releaseHeldRequests();
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

bool AdminSite::running() const
{
    return server_ && server_->is_running();
}

std::string AdminSite::origin() const
{
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::string AdminSite::url(const std::string& path) const
{
    return origin() + path;
}

std::vector<SiteRequest> AdminSite::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<SiteRequest> AdminSite::requestsFor(const std::string& method, const std::string& path) const
{
    std::vector<SiteRequest> matching;
    for (const auto& request : requests()) {
        if (request.method == method && request.path == path) matching.push_back(request);
    }
    return matching;
}

int unusedLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

}  // namespace kestrova::webtest
