#pragma once
// The push service's REST device API as the print service calls it, served over HTTPS on an
// ephemeral loopback port with the run's throwaway certificates:
//
//   POST /register      {"sdk":1000,"appId":A,"platform":P}  -> 200 {"token":T,"auth":U}
//   POST /devices/auth  {"sdk":1000,"token":T,"auth":U}      -> 200 {"success":true} for a known
//                                                               pair, else 401 {"error":...}
//
// Malformed requests get 400 {"error":...}. Registered devices are kept in memory and, when a
// credentials file is set, written to it as "token auth" lines (replaced as a whole on every
// change), which is what the broker stand-in reads to let devices log in.
//
// Responses scripted on server() (queueResponse, setResponse) take priority over this
// behaviour, so a test can make a route fail once or always (clearResponses ends that).
// All members are thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "https_stand_in.h"

namespace kestrova::test {

class PushApiStandIn {
public:
    struct Device {
        std::string token;
        std::string auth;
        std::string appId;     // as sent at registration; empty for devices added by a test
        std::string platform;  // likewise
    };

    explicit PushApiStandIn(const TestCertificatePaths& certificates = sharedTestCertificates());
    // The same on a fixed loopback port (0: ephemeral), as the sandbox needs.
    PushApiStandIn(const TestCertificatePaths& certificates, std::uint16_t port);

    PushApiStandIn(const PushApiStandIn&) = delete;
    PushApiStandIn& operator=(const PushApiStandIn&) = delete;

    bool ok() const { return http.ok(); }
    const std::string& error() const { return http.error(); }
    // "https://127.0.0.1:<port>": the push API base the service is given.
    std::string baseUrl() const { return http.baseUrl(); }
    // The underlying server: scripted overrides and the recorded requests.
    HttpsStandIn& server() { return http; }

    // --- Devices --------------------------------------------------------------------------
    std::vector<Device> devices() const;
    // A device known without a registration (for instance one a state file already holds).
    void addDevice(const std::string& token, const std::string& auth);
    // The device is no longer known: its validation is refused and it cannot log in.
    void forgetDevice(const std::string& token);
    // The next registration answers these credentials instead of fresh random ones (the same
    // token twice, say). Used once.
    void setNextCredentials(const std::string& token, const std::string& auth);
    // When non-empty, registrations with another application id are refused with 401.
    void setExpectedAppId(const std::string& appId);
    // Rewrites the file now and after every change of the device list.
    void setCredentialsFile(const std::string& path);
    // Called on a server thread after each registration, outside the stand-in's lock.
    void setRegistrationObserver(std::function<void(const Device&)> observer);

    // --- Requests -------------------------------------------------------------------------
    std::size_t registrationCount() const { return http.requestCount("POST", "/register"); }
    std::size_t validationCount() const { return http.requestCount("POST", "/devices/auth"); }
    bool waitForRegistrations(std::size_t count, std::chrono::milliseconds timeout) const
    {
        return http.waitForRequests("POST", "/register", count, timeout);
    }
    bool waitForValidations(std::size_t count, std::chrono::milliseconds timeout) const
    {
        return http.waitForRequests("POST", "/devices/auth", count, timeout);
    }

private:
    ScriptedResponse registerDevice(const RecordedRequest& request);
    ScriptedResponse validateDevice(const RecordedRequest& request);
    void writeCredentialsLocked() const;

    mutable std::mutex lock;
    // Guarded by lock.
    std::vector<Device> known;
    std::string nextToken;
    std::string nextAuth;
    std::string expectedAppId;
    std::string credentialsFile;
    std::function<void(const Device&)> observer;

    HttpsStandIn http;  // last: its handlers use the members above until it is destroyed
};

}  // namespace kestrova::test
