#pragma once
// Every interval of the worker loop and the delivery pipeline. The defaults are the
// program's; tests shorten them so that retries and back-off are checked without waiting.

#include <chrono>

namespace kestrova {

struct ServiceIntervals {
    std::chrono::milliseconds workerTick{250};                  // longest wait without re-checking flags
    std::chrono::milliseconds deviceCheckRetry{30'000};         // after a failed device check
    std::chrono::milliseconds deviceRevalidation{6 * 3600'000}; // after a successful device check
    std::chrono::milliseconds registrationInterval{120'000};    // after a successful registration pass
    std::chrono::milliseconds registrationRetry{30'000};        // after a failed registration pass
    std::chrono::milliseconds mqttRetry{30'000};                // after a failed MQTT connect step
    std::chrono::milliseconds mqttStaleReconnect{30'000};       // disconnected this long: new client
    std::chrono::milliseconds deliveryPause1{250};              // before the second delivery attempt
    std::chrono::milliseconds deliveryPause2{500};              // before the third delivery attempt
    std::chrono::milliseconds printerBackoff{30'000};           // first pause of an unreachable printer
    std::chrono::milliseconds printerBackoffMax{300'000};       // its longest pause while it stays so
};

}  // namespace kestrova
