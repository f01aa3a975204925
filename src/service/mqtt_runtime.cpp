#include "service/mqtt_runtime.h"

#include <mosquitto.h>

#include <mutex>
#include <utility>

#include "platform/paths.h"
#include "service/json.h"
#include "service/printer_service.h"

namespace kestrova {
namespace {

std::mutex hookMutex;
std::function<void(MqttRuntime&)> fillHook;

void fillFromLinkedLibrary(MqttRuntime& rt)
{
    rt.lib_init = &mosquitto_lib_init;
    rt.lib_cleanup = &mosquitto_lib_cleanup;
    rt.client_new = &mosquitto_new;
    rt.destroy = &mosquitto_destroy;
    rt.username_pw_set = &mosquitto_username_pw_set;
    rt.tls_set = &mosquitto_tls_set;
    rt.tls_opts_set = &mosquitto_tls_opts_set;
    rt.connect = &mosquitto_connect;
    rt.connect_async = &mosquitto_connect_async;
    rt.disconnect = &mosquitto_disconnect;
    rt.loop_start = &mosquitto_loop_start;
    rt.loop_stop = &mosquitto_loop_stop;
    rt.connect_callback_set = &mosquitto_connect_callback_set;
    rt.disconnect_callback_set = &mosquitto_disconnect_callback_set;
    rt.message_callback_set = &mosquitto_message_callback_set;
}

// The first entry point that is missing, in the order they are resolved; null when complete.
const char* firstMissingEntryPoint(const MqttRuntime& rt)
{
    const std::pair<bool, const char*> entries[] = {
        {rt.lib_init != nullptr, "mosquitto_lib_init"},
        {rt.lib_cleanup != nullptr, "mosquitto_lib_cleanup"},
        {rt.client_new != nullptr, "mosquitto_new"},
        {rt.destroy != nullptr, "mosquitto_destroy"},
        {rt.username_pw_set != nullptr, "mosquitto_username_pw_set"},
        {rt.tls_set != nullptr, "mosquitto_tls_set"},
        {rt.tls_opts_set != nullptr, "mosquitto_tls_opts_set"},
        {rt.connect != nullptr, "mosquitto_connect"},
        {rt.connect_async != nullptr, "mosquitto_connect_async"},
        {rt.disconnect != nullptr, "mosquitto_disconnect"},
        {rt.loop_start != nullptr, "mosquitto_loop_start"},
        {rt.loop_stop != nullptr, "mosquitto_loop_stop"},
        {rt.connect_callback_set != nullptr, "mosquitto_connect_callback_set"},
        {rt.disconnect_callback_set != nullptr, "mosquitto_disconnect_callback_set"},
        {rt.message_callback_set != nullptr, "mosquitto_message_callback_set"},
    };
    for (const auto& [present, name] : entries) {
        if (!present) return name;
    }
    return nullptr;
}

}  // namespace

void setMqttRuntimeFillHook(std::function<void(MqttRuntime&)> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    fillHook = std::move(hook);
}

bool PrinterService::loadMqttRuntime(std::string& error)
{
    if (mqttRuntime) return true;

    std::u16string directory;
    {
        std::lock_guard<std::mutex> lock(mutex);
        directory = runtimeDirectory;
    }
    if (directory.empty()) {
        error = "The Mosquitto runtime directory is not configured.";
        return false;
    }
    // The runtime directory still holds the broker's CA bundle; make sure it exists.
    int ignored = 0;
    createDirectories(utf16ToUtf8(directory), ignored);

    auto runtime = std::make_unique<MqttRuntime>();
    fillFromLinkedLibrary(*runtime);
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        if (fillHook) fillHook(*runtime);
    }
    if (const char* missing = firstMissingEntryPoint(*runtime)) {
        error = std::string("The Mosquitto runtime is missing ") + missing + ".";
        return false;
    }
    mqttRuntime = std::move(runtime);
    return true;
}

void PrinterService::unloadMqttRuntime()
{
    if (!mqttRuntime) return;
    tearDownMqttClient();
    if (mqttRuntime->initialised && mqttRuntime->lib_cleanup) mqttRuntime->lib_cleanup();
    mqttRuntime.reset();
}

}  // namespace kestrova
