#pragma once
// The dashboard's page: plain HTML made on the server from a snapshot of what the sandbox saw,
// refreshed by the browser every few seconds. Forms post to the dashboard server to raise
// orders and to switch the automatic orders.

#include <string>

#include "sandbox_state.h"

namespace kestrova::sandbox {

// note: a line shown at the top (the outcome of the last button), may be empty.
std::string dashboardPage(const SandboxSnapshot& snapshot, const std::string& note);

}  // namespace kestrova::sandbox
