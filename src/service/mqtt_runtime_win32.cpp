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
    forEachMqttEntryPoint(rt, [library](const char* name, auto& slot) { resolve(library, name, slot); });
}

std::string narrow(const std::wstring& text)
{
    // The file names are ASCII.
    std::string out;
    for (wchar_t unit : text) out.push_back(static_cast<char>(unit));
    return out;
}

}  // namespace

bool PrinterService::loadMqttRuntime(std::string& error)
{
    if (mqttRuntime) return true;

    std::u16string directory;
    if (!mqttRuntimeDirectory(directory, error)) return false;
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
    if (!completeMqttRuntime(*runtime, error)) {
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
