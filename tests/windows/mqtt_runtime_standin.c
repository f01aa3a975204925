/* Stand-ins for the libraries of the MQTT runtime, so that loading them from the runtime
 * directory can be tested without the real runtime. Built as three DLLs with the real file
 * names, each importing the one before it as the real ones do. The entry-point library
 * exports the fifteen names the service resolves (one of them left out when
 * KESTROVA_STANDIN_WITHOUT_CONNECT_ASYNC is defined); each call of mosquitto_lib_init and
 * mosquitto_lib_cleanup, and each library's unloading, is appended as one line to the file
 * named by the environment variable KESTROVA_STANDIN_LOG. */

#include <windows.h>

#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>

#define EXPORT __declspec(dllexport)

static void logLine(const char* line)
{
    const char* path = getenv("KESTROVA_STANDIN_LOG");
    if (path == NULL || path[0] == '\0') return;
    FILE* log = fopen(path, "ab");
    if (log == NULL) return;
    fprintf(log, "%s\n", line);
    fclose(log);
}

#if defined(KESTROVA_STANDIN_CRYPTO)
EXPORT int standin_crypto_marker(void) { return 1; }
#define STANDIN_NAME "libcrypto-3-x64.dll"
#elif defined(KESTROVA_STANDIN_SSL)
int standin_crypto_marker(void);
EXPORT int standin_ssl_marker(void) { return standin_crypto_marker() + 1; }
#define STANDIN_NAME "libssl-3-x64.dll"
#else
int standin_ssl_marker(void);
#define STANDIN_NAME "libmosquitto.dll"
struct mosquitto;
EXPORT int mosquitto_lib_init(void)
{
    logLine("mosquitto_lib_init");
    return standin_ssl_marker() == 2 ? 0 : 1;
}
EXPORT int mosquitto_lib_cleanup(void)
{
    logLine("mosquitto_lib_cleanup");
    return 0;
}
EXPORT struct mosquitto* mosquitto_new(const char* id, bool clean, void* data)
{
    (void)id, (void)clean, (void)data;
    return NULL;
}
EXPORT void mosquitto_destroy(struct mosquitto* m) { (void)m; }
EXPORT int mosquitto_username_pw_set(struct mosquitto* m, const char* u, const char* p)
{
    (void)m, (void)u, (void)p;
    return 0;
}
EXPORT int mosquitto_tls_set(struct mosquitto* m, const char* a, const char* b, const char* c, const char* d,
                             int (*pw)(char*, int, int, void*))
{
    (void)m, (void)a, (void)b, (void)c, (void)d, (void)pw;
    return 0;
}
EXPORT int mosquitto_tls_opts_set(struct mosquitto* m, int v, const char* t, const char* c)
{
    (void)m, (void)v, (void)t, (void)c;
    return 0;
}
EXPORT int mosquitto_connect(struct mosquitto* m, const char* h, int p, int k)
{
    (void)m, (void)h, (void)p, (void)k;
    return 14;
}
#if !defined(KESTROVA_STANDIN_WITHOUT_CONNECT_ASYNC)
EXPORT int mosquitto_connect_async(struct mosquitto* m, const char* h, int p, int k)
{
    (void)m, (void)h, (void)p, (void)k;
    return 14;
}
#endif
EXPORT int mosquitto_disconnect(struct mosquitto* m)
{
    (void)m;
    return 0;
}
EXPORT int mosquitto_loop_start(struct mosquitto* m)
{
    (void)m;
    return 0;
}
EXPORT int mosquitto_loop_stop(struct mosquitto* m, bool force)
{
    (void)m, (void)force;
    return 0;
}
EXPORT void mosquitto_connect_callback_set(struct mosquitto* m, void (*cb)(struct mosquitto*, void*, int))
{
    (void)m, (void)cb;
}
EXPORT void mosquitto_disconnect_callback_set(struct mosquitto* m, void (*cb)(struct mosquitto*, void*, int))
{
    (void)m, (void)cb;
}
EXPORT void mosquitto_message_callback_set(struct mosquitto* m, void (*cb)(struct mosquitto*, void*, const void*))
{
    (void)m, (void)cb;
}
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance, (void)reserved;
    if (reason == DLL_PROCESS_DETACH) logLine("unloaded " STANDIN_NAME);
    return TRUE;
}
