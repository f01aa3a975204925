// Push device registration: obtain and keep the push service device (token and auth, which
// are also the MQTT credentials), and link its token to every configured printer at the
// ordering platform. Runs on the worker thread; the lock is held only to copy or store
// members and across the state-file save of new credentials, never during a request.

#include <mutex>
#include <utility>
#include <vector>

#include "service/http.h"
#include "service/json.h"
#include "service/printer_service.h"

namespace kestrova {

namespace {

constexpr char kSdkNumber[] = "1000";
constexpr char kPlatformName[] = "electron";

std::string registrationBody(const std::string& appId)
{
    return std::string("{\"sdk\":") + kSdkNumber + ",\"appId\":\"" + escapeJsonString(appId) + "\",\"platform\":\"" +
           kPlatformName + "\"}";
}

std::string validationBody(const std::string& token, const std::string& auth)
{
    return std::string("{\"sdk\":") + kSdkNumber + ",\"token\":\"" + escapeJsonString(token) + "\",\"auth\":\"" +
           escapeJsonString(auth) + "\"}";
}

// Only these answers say that the device itself is unknown or refused; anything else (the
// network, the service's own trouble, 402) is worth asking again with the same device.
bool rejectsDevice(std::uint32_t status)
{
    return status == 400 || status == 401 || status == 403 || status == 404;
}

}  // namespace

bool PrinterService::ensurePushDevice(bool forceNew, std::string& error)
{
    std::string token;
    {
        std::lock_guard lock(mutex);
        token = deviceToken;
    }

    if (!forceNew && !token.empty()) {
        bool rejected = false;
        if (validatePushDevice(token, error, rejected)) return true;
        if (!rejected) return false;
        reportMessage("Print job service rejected the saved device token; registering a replacement.");
    }

    const HttpResponse response =
        httpRequest(deployment.pushApiBase + "/register", u"POST", registrationBody(deployment.pushAppId), "");
    if (!response.ok) {
        error = "Print job service device registration failed: " + response.error;
        return false;
    }
    JsonValue parsed;
    if (!parseJson(response.body, parsed)) {
        error = "Print job service returned an invalid device registration response.";
        return false;
    }
    std::string newToken = jsonStringMember(parsed, "token");
    std::string newAuth = jsonStringMember(parsed, "auth");
    if (newToken.empty() || newAuth.empty()) {
        error = "Print job service did not return device credentials.";
        return false;
    }

    bool saved = false;
    bool tokenChanged = false;
    {
        std::lock_guard lock(mutex);
        std::string oldToken = deviceToken;
        std::string oldAuth = deviceAuth;
        const std::uint64_t oldGeneration = configGeneration;
        const bool oldPrintersChanged = printersChanged;

        tokenChanged = newToken != deviceToken;
        deviceToken = std::move(newToken);
        deviceAuth = std::move(newAuth);
        if (tokenChanged) {
            ++configGeneration;
            printersChanged = true;
        }
        saved = saveState();
        if (!saved) {
            // The file still holds the old device; memory must agree with it.
            deviceToken = std::move(oldToken);
            deviceAuth = std::move(oldAuth);
            configGeneration = oldGeneration;
            printersChanged = oldPrintersChanged;
            error = "The print job service credentials could not be saved with Windows DPAPI.";
        }
    }
    // The worker registers the printers for the new token in its next turn.
    if (saved && tokenChanged) wake.notify_one();
    return saved;
}

bool PrinterService::validatePushDevice(const std::string& token, std::string& error, bool& rejected)
{
    rejected = false;
    std::string auth;
    {
        std::lock_guard lock(mutex);
        if (deviceToken != token) {
            error = "Print job service credentials changed during validation.";
            return false;
        }
        auth = deviceAuth;
    }
    if (auth.empty()) {
        rejected = true;
        error = "The saved print job service device has no authentication value.";
        return false;
    }

    const HttpResponse response =
        postJsonWithRetry(deployment.pushApiBase + "/devices/auth", validationBody(token, auth), "");
    if (!response.ok) {
        rejected = rejectsDevice(response.status);
        error = "Print job service device validation failed: " + response.error;
        return false;
    }
    JsonValue parsed;
    if (!parseJson(response.body, parsed)) {
        error = "Print job service returned an invalid device validation response.";
        return false;
    }
    const JsonValue* success = parsed.member("success");
    if (success == nullptr || success->type != JsonType::Bool || success->text != "true") {
        rejected = true;
        error = "Print job service rejected the saved device credentials.";
        return false;
    }
    return true;
}

bool PrinterService::registerPrinters(std::string& error)
{
    std::string token;
    std::vector<PrinterMapping> snapshot;
    {
        std::lock_guard lock(mutex);
        token = deviceToken;
        snapshot.reserve(printers.size());
        for (const auto& [id, mapping] : printers) snapshot.push_back(mapping);
        printersChanged = false;
    }
    if (token.empty()) {
        error = "No print job service device token is registered.";
        return false;
    }

    // Every printer is tried, so that one bad key does not cut the others off from their jobs.
    std::string failures;
    for (const PrinterMapping& mapping : snapshot) {
        std::string printerError;
        if (registerPrinterDevice(mapping, token, printerError)) continue;
        if (!failures.empty()) failures += "\n";
        failures += printerError;
    }
    if (failures.empty()) return true;
    error = std::move(failures);
    return false;
}

bool PrinterService::registerPrinterDevice(const PrinterMapping& mapping, const std::string& token, std::string& error)
{
    const std::string url =
        deployment.platformApiBase + "/printing/pushy/register-device?deviceToken=" + percentEncode(token);
    const HttpResponse response = httpRequest(url, u"GET", "", mapping.apiKey);
    if (response.ok) return true;
    error = "Brasslane printer registration failed for \"" + mapping.name + "\": " + response.error;
    return false;
}

}  // namespace kestrova
