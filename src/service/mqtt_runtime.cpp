// Placeholder until the MQTT connection lands.
#include "service/printer_service.h"

namespace kestrova {

struct MqttRuntime {};

bool PrinterService::loadMqttRuntime(std::string& error)
{
    error = "The MQTT runtime is not available in this build.";
    return false;
}

void PrinterService::unloadMqttRuntime() {}

}  // namespace kestrova
