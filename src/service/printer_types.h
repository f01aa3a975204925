#pragma once
// Records shared by the print job service, its state file and the receipt transports.

#include <cstdint>
#include <string>

namespace kestrova {

enum class PrinterTransport : std::int32_t { Network = 0, Shared = 1 };

// One configured receipt printer on the service side, keyed by its id.
struct PrinterMapping {
    std::string name;
    std::string apiKey;  // "Print API key": its second pipe-delimited field is the printer id
    PrinterTransport transport = PrinterTransport::Network;
    std::string host;
    std::uint16_t port = 9100;
    std::u16string sharedName;  // spooler queue name
    std::int32_t copies = 1;
    std::string id;
};

// A printer as the shell hands it over: a mapping without its id.
struct PrinterConfig {
    std::string name;
    std::string apiKey;
    PrinterTransport transport = PrinterTransport::Network;
    std::string host;
    std::uint16_t port = 9100;
    std::u16string sharedName;
    std::int32_t copies = 1;
};

enum class JobStage : std::int32_t { Fetch = 0, Ready = 1, DeliveryStarted = 2, Uncertain = 3 };

// One entry of the durable job ledger, keyed by the job id.
struct PendingJob {
    std::string printerId;
    std::string orderId;
    JobStage stage = JobStage::Fetch;
    std::string error;
};

}  // namespace kestrova
