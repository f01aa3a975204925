// Placeholder until the delivery pipeline lands.
#include "service/printer_service.h"

namespace kestrova {

void PrinterService::deliverJob(const std::string&) {}

bool PrinterService::fetchReceipt(const PrinterMapping&, const std::string&, std::string&, std::string& error)
{
    error = "Receipt fetching is not available in this build.";
    return false;
}

void PrinterService::reportJobStatus(const std::string&, const std::string&) {}
void PrinterService::reportPrintError(const std::string&, const std::string&) {}

}  // namespace kestrova
