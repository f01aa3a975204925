// What both editions' loaders of the MQTT client library share: the runtime directory, the
// test seam and the completeness check of the filled entry-point table.
#include "service/mqtt_runtime.h"

#include <mutex>
#include <utility>

#include "service/printer_service.h"

namespace kestrova {
namespace {

std::mutex hookMutex;
std::function<void(MqttRuntime&)> fillHook;

}  // namespace

void setMqttRuntimeFillHook(std::function<void(MqttRuntime&)> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    fillHook = std::move(hook);
}

bool PrinterService::mqttRuntimeDirectory(std::u16string& directory, std::string& error)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        directory = runtimeDirectory;
    }
    if (directory.empty()) {
        error = "The Mosquitto runtime directory is not configured.";
        return false;
    }
    return true;
}

bool completeMqttRuntime(MqttRuntime& rt, std::string& error)
{
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        if (fillHook) fillHook(rt);
    }
    const char* missing = nullptr;
    forEachMqttEntryPoint(rt, [&missing](const char* name, const auto& slot) {
        if (missing == nullptr && slot == nullptr) missing = name;
    });
    if (missing != nullptr) {
        error = std::string("The Mosquitto runtime is missing ") + missing + ".";
        return false;
    }
    return true;
}

}  // namespace kestrova
