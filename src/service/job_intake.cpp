// Placeholder until job intake lands.
#include "service/printer_service.h"

namespace kestrova {

void PrinterService::onMqttMessage(struct mosquitto*, void*, const struct mosquitto_message*) {}
void PrinterService::acceptJobMessage(const std::string&) {}

}  // namespace kestrova
