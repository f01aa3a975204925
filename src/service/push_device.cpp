// Placeholder until push device registration lands: every step fails without side effects.
#include "service/printer_service.h"

namespace kestrova {

bool PrinterService::ensurePushDevice(bool, std::string& error)
{
    error = "Push device registration is not available in this build.";
    return false;
}

bool PrinterService::validatePushDevice(const std::string&, std::string& error, bool& rejected)
{
    rejected = false;
    error = "Push device registration is not available in this build.";
    return false;
}

bool PrinterService::registerPrinters(std::string& error)
{
    error = "Printer registration is not available in this build.";
    return false;
}

bool PrinterService::registerPrinterDevice(const PrinterMapping&, const std::string&, std::string& error)
{
    error = "Printer registration is not available in this build.";
    return false;
}

}  // namespace kestrova
