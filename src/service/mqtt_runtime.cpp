/*
 * Linux edition of the MQTT runtime loader: the table is filled with the addresses of the library
 * functions linked at build time, passed through the shared completeness check, and kept only when
 * every entry point is present. Unloading tears down any client first, then runs the library
 * cleanup only when lib_init succeeded earlier.
 */
#include "service/mqtt_runtime.h"

#include <mosquitto.h>

#include <mutex>
#include <utility>

#include "platform/paths.h"
#include "service/json.h"
#include "service/printer_service.h"

namespace kestrova {
namespace {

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

}  // namespace

bool PrinterService::loadMqttRuntime(std::string& error)
{
    if (mqttRuntime) return true;

    std::u16string directory;
    if (!mqttRuntimeDirectory(directory, error)) return false;
    // The runtime directory still holds the broker's CA bundle; make sure it exists.
    int ignored = 0;
    createDirectories(utf16ToUtf8(directory), ignored);

    auto runtime = std::make_unique<MqttRuntime>();
    fillFromLinkedLibrary(*runtime);
    // The fill hook may clear slots here; on failure the table is dropped and mqttRuntime stays
    // empty, so a later call loads again.
    if (!completeMqttRuntime(*runtime, error)) return false;
    mqttRuntime = std::move(runtime);
    return true;
}

void PrinterService::unloadMqttRuntime()
{
    if (!mqttRuntime) return;
    // Teardown calls through the table's entry points, so it must run before the table is reset.
    tearDownMqttClient();
    if (mqttRuntime->initialised && mqttRuntime->lib_cleanup) mqttRuntime->lib_cleanup();
    mqttRuntime.reset();
}

}  // namespace kestrova
