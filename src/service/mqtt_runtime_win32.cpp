// The MQTT client library of the Windows edition is loaded at run time from the runtime
// directory ("print-runtime" beside the executable): its libraries in dependency order, each
// by full path, then the fifteen entry points from the last one.

#include "service/mqtt_runtime.h"

#include <windows.h>
#include <shlobj.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "service/printer_service.h"

namespace kestrova {
namespace {

// The runtime's libraries in the order they are loaded; each depends only on those before
// it. The entry points are resolved from the last one.
constexpr const wchar_t* kRuntimeLibraries[] = {
    L"libcrypto-3-x64.dll",
    L"libssl-3-x64.dll",
    L"libmosquitto.dll",
};

std::mutex hookMutex;
std::function<void(MqttRuntime&)> fillHook;

// Library handles of each loaded table, released in reverse order by unloadMqttRuntime.
std::mutex handlesMutex;
std::map<const MqttRuntime*, std::vector<HMODULE>> loadedHandles;

void releaseLibraries(std::vector<HMODULE>& handles)
{
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) FreeLibrary(*it);
    handles.clear();
}

template <typename Function>
void resolve(HMODULE library, const char* name, Function& slot)
{
    // GetProcAddress hands back a generic function pointer; the table fixes each signature.
    slot = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

void fillFromLibrary(HMODULE library, MqttRuntime& rt)
{
    resolve(library, "mosquitto_lib_init", rt.lib_init);
    resolve(library, "mosquitto_lib_cleanup", rt.lib_cleanup);
    resolve(library, "mosquitto_new", rt.client_new);
    resolve(library, "mosquitto_destroy", rt.destroy);
    resolve(library, "mosquitto_username_pw_set", rt.username_pw_set);
    resolve(library, "mosquitto_tls_set", rt.tls_set);
    resolve(library, "mosquitto_tls_opts_set", rt.tls_opts_set);
    resolve(library, "mosquitto_connect", rt.connect);
    resolve(library, "mosquitto_connect_async", rt.connect_async);
    resolve(library, "mosquitto_disconnect", rt.disconnect);
    resolve(library, "mosquitto_loop_start", rt.loop_start);
    resolve(library, "mosquitto_loop_stop", rt.loop_stop);
    resolve(library, "mosquitto_connect_callback_set", rt.connect_callback_set);
    resolve(library, "mosquitto_disconnect_callback_set", rt.disconnect_callback_set);
    resolve(library, "mosquitto_message_callback_set", rt.message_callback_set);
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

std::string narrow(const std::wstring& text)
{
    // The file names are ASCII.
    std::string out;
    for (wchar_t unit : text) out.push_back(static_cast<char>(unit));
    return out;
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
    const std::wstring wideDirectory(directory.begin(), directory.end());
    SHCreateDirectoryExW(nullptr, wideDirectory.c_str(), nullptr);
    // Each library's own dependencies are searched for in its directory (altered search
    // path); the additional search directory covers what they load later by name.
    SetDllDirectoryW(wideDirectory.c_str());

    std::vector<HMODULE> handles;
    for (const wchar_t* file : kRuntimeLibraries) {
        const std::wstring path = wideDirectory + L"\\" + file;
        HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (library == nullptr) {
            const DWORD code = GetLastError();
            error = "Could not load " + narrow(file) + " from the Mosquitto runtime directory (Win32 error " +
                    std::to_string(code) + ").";
            SetDllDirectoryW(nullptr);
            releaseLibraries(handles);
            return false;
        }
        handles.push_back(library);
    }
    SetDllDirectoryW(nullptr);

    auto runtime = std::make_unique<MqttRuntime>();
    fillFromLibrary(handles.back(), *runtime);
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        if (fillHook) fillHook(*runtime);
    }
    if (const char* missing = firstMissingEntryPoint(*runtime)) {
        error = std::string("The Mosquitto runtime is missing ") + missing + ".";
        releaseLibraries(handles);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(handlesMutex);
        loadedHandles[runtime.get()] = std::move(handles);
    }
    mqttRuntime = std::move(runtime);
    return true;
}

void PrinterService::unloadMqttRuntime()
{
    if (!mqttRuntime) return;
    tearDownMqttClient();
    if (mqttRuntime->initialised && mqttRuntime->lib_cleanup) mqttRuntime->lib_cleanup();
    std::vector<HMODULE> handles;
    {
        std::lock_guard<std::mutex> lock(handlesMutex);
        auto found = loadedHandles.find(mqttRuntime.get());
        if (found != loadedHandles.end()) {
            handles = std::move(found->second);
            loadedHandles.erase(found);
        }
    }
    mqttRuntime.reset();
    releaseLibraries(handles);
}

}  // namespace kestrova
