// Placeholder until the MQTT connection lands.
#include "service/printer_service.h"

namespace kestrova {

bool PrinterService::connectMqtt(std::string& error)
{
    error = "The MQTT runtime is not available in this build.";
    return false;
}

std::string PrinterService::probeBrokerPort(const std::string&, std::uint16_t) { return {}; }
void PrinterService::onMqttConnect(struct mosquitto*, void*, int) {}
void PrinterService::onMqttDisconnect(struct mosquitto*, void*, int) {}
void PrinterService::tearDownMqttClient() {}

}  // namespace kestrova
