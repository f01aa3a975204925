#include "output/receipt_transport.h"

namespace kestrova {

std::pair<DeliveryOutcome, std::string> sendReceiptCopy(const PrinterMapping& printer, const std::string& receipt)
{
    // Any transport value other than Network, including one read from a damaged record, goes to
    // the spooler, which refuses an unknown name without touching a printer.
    if (printer.transport == PrinterTransport::Network) return sendRawTcp(printer.host, printer.port, receipt);
    return sendRawSpooler(printer.sharedName, receipt);
}

}  // namespace kestrova
