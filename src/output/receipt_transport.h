#pragma once
// Delivery of one copy of a receipt to a printer, over raw TCP or through the spooler.

#include <string>
#include <utility>

#include "service/printer_types.h"

namespace kestrova {

enum class DeliveryOutcome {
    Delivered,  // every byte was handed over
    NotSent,    // nothing can have reached the printer: safe to retry
    MaybeSent,  // some or all bytes may have reached the printer: never retry automatically
};

std::pair<DeliveryOutcome, std::string> sendReceiptCopy(const PrinterMapping& printer, const std::string& receipt);
std::pair<DeliveryOutcome, std::string> sendRawTcp(const std::string& host, std::uint16_t port,
                                                   const std::string& receipt);
std::pair<DeliveryOutcome, std::string> sendRawSpooler(const std::u16string& sharedName, const std::string& receipt);

}  // namespace kestrova
