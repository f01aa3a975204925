#pragma once
// The admin web application as the embedded web view meets it: a sign-in page under /admin/
// with a user name field, a password field and a submit button, and a small orders page behind
// it (a session cookie after a sign-in with any non-empty user name and password). Served over
// HTTPS on a fixed loopback port with the sandbox's certificate.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "sandbox_state.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace kestrova::sandbox {

class AdminSite {
public:
    AdminSite(SandboxState& state, const std::string& certificateFile, const std::string& keyFile, std::uint16_t port);
    ~AdminSite();

    AdminSite(const AdminSite&) = delete;
    AdminSite& operator=(const AdminSite&) = delete;

    bool ok() const { return startError.empty(); }
    const std::string& error() const { return startError; }

private:
    void signInPage(const httplib::Request& request, httplib::Response& response);
    void signIn(const httplib::Request& request, httplib::Response& response);
    void ordersPage(const httplib::Request& request, httplib::Response& response);
    void signOut(const httplib::Request& request, httplib::Response& response);
    bool signedIn(const httplib::Request& request, std::string* user = nullptr) const;

    SandboxState& state;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread serverThread;
    std::string startError;

    mutable std::mutex lock;
    std::set<std::pair<std::string, std::string>> sessions;  // (session id, user)
};

}  // namespace kestrova::sandbox
