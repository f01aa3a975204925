#pragma once
// The MQTT client library's entry points, held in one table. The Linux edition links the
// library at build time and fills the table from it; the Windows edition loads the
// libraries from the runtime directory and resolves the same fifteen names.

#include <functional>
#include <string>

struct mosquitto;
struct mosquitto_message;

namespace kestrova {

struct MqttRuntime {
    using ConnectCallback = void (*)(struct mosquitto*, void*, int);
    using MessageCallback = void (*)(struct mosquitto*, void*, const struct mosquitto_message*);

    int (*lib_init)() = nullptr;
    int (*lib_cleanup)() = nullptr;
    struct mosquitto* (*client_new)(const char*, bool, void*) = nullptr;
    void (*destroy)(struct mosquitto*) = nullptr;
    int (*username_pw_set)(struct mosquitto*, const char*, const char*) = nullptr;
    int (*tls_set)(struct mosquitto*, const char*, const char*, const char*, const char*,
                   int (*)(char*, int, int, void*)) = nullptr;
    int (*tls_opts_set)(struct mosquitto*, int, const char*, const char*) = nullptr;
    int (*connect)(struct mosquitto*, const char*, int, int) = nullptr;
    int (*connect_async)(struct mosquitto*, const char*, int, int) = nullptr;
    int (*disconnect)(struct mosquitto*) = nullptr;
    int (*loop_start)(struct mosquitto*) = nullptr;
    int (*loop_stop)(struct mosquitto*, bool) = nullptr;
    void (*connect_callback_set)(struct mosquitto*, ConnectCallback) = nullptr;
    void (*disconnect_callback_set)(struct mosquitto*, ConnectCallback) = nullptr;
    void (*message_callback_set)(struct mosquitto*, MessageCallback) = nullptr;

    bool initialised = false;
};

// Calls visit(name, slot) for each of the fifteen entry points, in the order they are
// resolved, with the library's name for it and the table's slot.
template <typename Visit>
void forEachMqttEntryPoint(MqttRuntime& rt, Visit&& visit)
{
    visit("mosquitto_lib_init", rt.lib_init);
    visit("mosquitto_lib_cleanup", rt.lib_cleanup);
    visit("mosquitto_new", rt.client_new);
    visit("mosquitto_destroy", rt.destroy);
    visit("mosquitto_username_pw_set", rt.username_pw_set);
    visit("mosquitto_tls_set", rt.tls_set);
    visit("mosquitto_tls_opts_set", rt.tls_opts_set);
    visit("mosquitto_connect", rt.connect);
    visit("mosquitto_connect_async", rt.connect_async);
    visit("mosquitto_disconnect", rt.disconnect);
    visit("mosquitto_loop_start", rt.loop_start);
    visit("mosquitto_loop_stop", rt.loop_stop);
    visit("mosquitto_connect_callback_set", rt.connect_callback_set);
    visit("mosquitto_disconnect_callback_set", rt.disconnect_callback_set);
    visit("mosquitto_message_callback_set", rt.message_callback_set);
}

// Finishes a freshly filled table: runs the fill hook on it, then checks that every entry
// point is present. On the first missing one, sets error ("The Mosquitto runtime is missing
// <name>.") and returns false.
bool completeMqttRuntime(MqttRuntime& rt, std::string& error);

// Test seam: runs on every freshly filled table before its entry points are checked, so a
// test can remove one and see the load fail as it would with an incomplete library.
void setMqttRuntimeFillHook(std::function<void(MqttRuntime&)> hook);

}  // namespace kestrova
