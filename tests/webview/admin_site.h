#pragma once
// The admin web application as the web view meets it in tests: an HTTPS server on a loopback
// port (certificate from the throwaway test CA) serving fixed pages, recording every request,
// and able to hold requests unanswered to play a navigation that never completes.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_ca.h"

namespace httplib {
class SSLServer;
}

namespace kestrova::webtest {

struct SiteRequest {
    std::string method;
    std::string path;
    std::string body;
    std::chrono::steady_clock::time_point received;
};

class AdminSite {
public:
    explicit AdminSite(const kestrova::test::TestCertificatePaths& certificates);
    ~AdminSite();
    AdminSite(const AdminSite&) = delete;
    AdminSite& operator=(const AdminSite&) = delete;

    // Pages by path (query ignored); any POST is recorded and answered with 303 to "/".
    void setPage(const std::string& path, const std::string& html);
    void setRedirect(const std::string& path, const std::string& location);
    // The next `count` GET requests for path are held without an answer until
    // releaseHeldRequests() or stop().
    void holdNextRequests(const std::string& path, int count);
    void releaseHeldRequests();

    // Listens on 127.0.0.1:port (0: an ephemeral port). False when it cannot.
    bool start(int port = 0);
    void stop();
    bool running() const;

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    std::string origin() const;

    std::vector<SiteRequest> requests() const;
    std::vector<SiteRequest> requestsFor(const std::string& method, const std::string& path) const;

private:
    void record(const std::string& method, const std::string& path, const std::string& body);
    void waitWhileHeld(const std::string& path);

    kestrova::test::TestCertificatePaths certificates_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::map<std::string, std::string> pages_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, int> toHold_;
    bool releaseAll_ = false;
    std::vector<SiteRequest> requests_;
};

// A loopback port that nothing listens on at the moment of the call.
int unusedLoopbackPort();

}  // namespace kestrova::webtest
