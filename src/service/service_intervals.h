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
    std::chrono::milliseconds deliveryPause1{250};              // before the second delivery attempt
    std::chrono::milliseconds deliveryPause2{500};              // before the third delivery attempt

    // Recovery of a lost MQTT connection. The library does not always reconnect by itself:
    // after an abrupt loss under TLS its network thread ends for good. While the client is
    // disconnected the worker asks the broker port, the pause doubling from the first value
    // up to the longest; once the port answers, the library gets a grace period to reconnect
    // on its own before the client is replaced.
    std::chrono::milliseconds mqttProbeFirst{1'000};            // first question after a loss
    std::chrono::milliseconds mqttProbeLongest{30'000};         // the pause grows up to this
    std::chrono::milliseconds mqttSelfReconnectGrace{2'000};    // port answered: library's own chance

    // An unreachable printer's jobs fail at once for a while instead of holding the worker.
    std::chrono::milliseconds printerBackoff{30'000};           // first pause of an unreachable printer
    std::chrono::milliseconds printerBackoffMax{300'000};       // its longest pause while it stays so
};

}  // namespace kestrova
