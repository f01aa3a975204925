// Placeholder receipt transports of the Windows edition, replaced by the Winsock and spooler
// transports. Nothing is ever sent, so every failure is safe to retry.

#include "output/receipt_transport.h"

namespace kestrova {

namespace {

std::pair<DeliveryOutcome, std::string> unavailable()
{
    return {DeliveryOutcome::NotSent, "Receipt transports are not available in this build."};
}

}  // namespace

std::pair<DeliveryOutcome, std::string> sendRawTcp(const std::string&, std::uint16_t, const std::string&)
{
    return unavailable();
}

std::pair<DeliveryOutcome, std::string> sendRawSpooler(const std::u16string&, const std::string&)
{
    return unavailable();
}

}  // namespace kestrova
