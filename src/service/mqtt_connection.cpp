// The MQTT connection to the push broker: client set-up, the asynchronous connect,
// teardown, and the library's connect and disconnect callbacks. The reachability probe is
// edition code (broker_probe_*.cpp).

#include <mosquitto.h>

#include <chrono>
#include <ctime>

#include "platform/paths.h"
#include "service/broker_host.h"
#include "service/broker_probe.h"
#include "service/json.h"
#include "service/mqtt_runtime.h"
#include "service/printer_service.h"

namespace kestrova {
namespace {

const char* const kProbeWorks = kBrokerProbeWorks;
const char* const kRejected = "Print job service rejected MQTT authentication; refreshing device credentials.";

}  // namespace

bool PrinterService::connectMqtt(std::string& error)
{
    if (!loadMqttRuntime(error)) return false;
    MqttRuntime& rt = *mqttRuntime;
    if (!rt.initialised) {
        if (rt.lib_init() != 0) {
            error = "Mosquitto could not initialize its MQTT client.";
            return false;
        }
        rt.initialised = true;
    }

    std::string token;
    std::string auth;
    std::u16string runtimeDir;
    {
        std::lock_guard<std::mutex> lock(mutex);
        token = deviceToken;
        auth = deviceAuth;
        runtimeDir = runtimeDirectory;
    }
    if (token.empty() || auth.empty()) {
        error = "Print job service device credentials are unavailable.";
        return false;
    }
    if (mqttClient) return true;

    const std::string host = brokerHostName(deployment, static_cast<std::int64_t>(std::time(nullptr)));
    const int port = deployment.brokerPort;

    // With nothing listening on the broker port, the library's network thread spins a core
    // for a whole keep-alive period before it gives up. Ask the port first, so the network
    // thread is only started against a broker that answers.
    std::string diagnostic = probeBrokerPort(host, deployment.brokerPort);
    if (diagnostic != kProbeWorks) {
        error = diagnostic;
        return false;
    }

    struct mosquitto* client = rt.client_new(token.c_str(), true, this);
    if (!client) {
        error = "Mosquitto could not create its MQTT client.";
        return false;
    }
    auto destroyClient = [&] { rt.destroy(client); };

    if (rt.username_pw_set(client, token.c_str(), auth.c_str()) != 0) {
        error = "Mosquitto could not configure print job service authentication.";
        destroyClient();
        return false;
    }
    std::string caBundle = utf16ToUtf8(joinPath(runtimeDir, u"ca-certificates.crt"));
    if (rt.tls_set(client, caBundle.c_str(), nullptr, nullptr, nullptr, nullptr) != 0 ||
        rt.tls_opts_set(client, 1, "tlsv1.2", nullptr) != 0) {
        error = "Mosquitto could not configure verified TLS for print job updates.";
        destroyClient();
        return false;
    }
    rt.connect_callback_set(client, &PrinterService::onMqttConnect);
    rt.disconnect_callback_set(client, &PrinterService::onMqttDisconnect);
    rt.message_callback_set(client, &PrinterService::onMqttMessage);

    int rc = rt.connect_async(client, host.c_str(), port, 60);
    if (rc != 0 && rc != -1) {
        std::string probe = rc == MOSQ_ERR_ERRNO ? probeBrokerPort(host, deployment.brokerPort) : std::string();
        int rc2 = rc;
        if (probe == kProbeWorks) rc2 = rt.connect(client, host.c_str(), port, 60);
        if (rc2 != 0 && rc2 != -1) {
            error = "MQTT async " + std::to_string(rc) + ", retry " + std::to_string(rc2) + ". " + probe;
            destroyClient();
            return false;
        }
    }
    // Not connected yet: the worker replaces a client that stays unconnected while the broker
    // answers. The mark is set before the network thread starts, because that thread may
    // handle the acknowledgement, and clear the mark, before loop_start returns.
    {
        std::lock_guard<std::mutex> lock(mutex);
        mqttDisconnectedSince = std::chrono::steady_clock::now();
    }
    if (rt.loop_start(client) != 0) {
        error = "Print job service MQTT network loop could not be started.";
        destroyClient();
        std::lock_guard<std::mutex> lock(mutex);
        mqttDisconnectedSince.reset();
        return false;
    }
    mqttClient = client;
    return true;
}

bool PrinterService::brokerPortAnswers()
{
    // The host a connect step would use now, so the answer says whether a new client would
    // reach the broker.
    const std::string host = brokerHostName(deployment, static_cast<std::int64_t>(std::time(nullptr)));
    return probeBrokerPort(host, deployment.brokerPort) == kProbeWorks;
}

void PrinterService::tearDownMqttClient()
{
    if (!mqttClient || !mqttRuntime) return;
    MqttRuntime& rt = *mqttRuntime;
    {
        std::lock_guard<std::mutex> lock(mutex);
        mqttTearingDown = true;
    }
    if (rt.disconnect) rt.disconnect(mqttClient);
    if (rt.loop_stop) rt.loop_stop(mqttClient, true);
    if (rt.destroy) rt.destroy(mqttClient);
    mqttClient = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    mqttTearingDown = false;
    mqttDisconnectedSince.reset();
}

void PrinterService::onMqttConnect(struct mosquitto*, void* service, int code)
{
    auto* self = static_cast<PrinterService*>(service);
    if (code == 0) {
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->mqttDisconnectedSince.reset();
            ++self->mqttConnections;
        }
        self->reportConnection("Connected to print job service", true);
        return;
    }
    if (code == 4 || code == 5 || code == 134 || code == 135) {
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->credentialsRejected = true;
        }
        self->wake.notify_one();
        self->reportConnection(kRejected, false);
        return;
    }
    self->reportConnection("Print job service connection failed (code " + std::to_string(code) + ")", false);
}

void PrinterService::onMqttDisconnect(struct mosquitto*, void* service, int code)
{
    auto* self = static_cast<PrinterService*>(service);
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        if (self->stopRequested || self->mqttTearingDown) return;
        if (!self->mqttDisconnectedSince) self->mqttDisconnectedSince = std::chrono::steady_clock::now();
    }
    self->reportConnection("Disconnected from print job service (code " + std::to_string(code) + ")", false);
}

}  // namespace kestrova
