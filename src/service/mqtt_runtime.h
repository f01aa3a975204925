#pragma once
// The MQTT client library's entry points, held in one table. The Linux edition links the
// library at build time and fills the table from it; the Windows edition loads the
// libraries from the runtime directory and resolves the same fifteen names.

#include <functional>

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

// Test seam: runs on every freshly filled table before its entry points are checked, so a
// test can remove one and see the load fail as it would with an incomplete library.
void setMqttRuntimeFillHook(std::function<void(MqttRuntime&)> hook);

}  // namespace kestrova
