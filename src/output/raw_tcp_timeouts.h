#pragma once
// The time limits of the raw TCP transport. The defaults are the product's; tests shorten
// them so that a printer that never answers or never closes costs little time.

#include <chrono>

namespace kestrova {

struct RawTcpTimeouts {
    std::chrono::milliseconds connect{8000};  // wait for a connection to be accepted
    std::chrono::milliseconds send{8000};     // SO_SNDTIMEO: one send that makes no progress
    // SO_RCVTIMEO, and the longest wait for the printer to close its side after the receipt
    std::chrono::milliseconds receive{8000};
};

// Applies to transfers that start afterwards; RawTcpTimeouts{} restores the defaults.
void setRawTcpTimeouts(const RawTcpTimeouts& timeouts);
RawTcpTimeouts rawTcpTimeouts();

}  // namespace kestrova
