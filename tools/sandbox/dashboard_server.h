#pragma once
// The dashboard over plain HTTP on a fixed loopback port:
//
//   GET  /                      the page (dashboard_page.h)
//   GET  /api/state             the same data as JSON
//   GET  /receipts/<id>.svg     one received receipt, drawn
//   POST /orders                form: [printer_id]; raise orders, back to the page
//   POST /auto                  form: enabled=true|false [, interval_seconds]; back to the page
//   POST /api/orders            [printer_id]: raise orders -> {"jobs":[...]} or 409 {"error":...}
//   POST /api/jobs/resend       job_id: publish a job's notification again -> {"ok":true}
//   POST /api/auto              enabled=true|false [, interval_seconds] -> {"ok":true}
//
// Parameters come from the query or an urlencoded form body. A POST may come without any body
// and without Content-Length, as `curl -X POST URL` sends it.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "order_desk.h"
#include "sandbox_state.h"

namespace httplib {
class Server;
}  // namespace httplib

namespace kestrova::sandbox {

class DashboardServer {
public:
    DashboardServer(SandboxState& state, OrderDesk& desk, std::uint16_t port);
    ~DashboardServer();

    DashboardServer(const DashboardServer&) = delete;
    DashboardServer& operator=(const DashboardServer&) = delete;

    bool ok() const { return startError.empty(); }
    const std::string& error() const { return startError; }

private:
    void routes();

    SandboxState& state;
    OrderDesk& desk;
    std::unique_ptr<httplib::Server> server;
    std::thread serverThread;
    std::string startError;
};

}  // namespace kestrova::sandbox
