#pragma once
// The ESC/POS receipt the sandbox platform serves for an order it raised: a kitchen ticket
// for a made-up restaurant, different for every order (its number, job id and items), using
// the initialisation, alignment, bold, underline, double size and a partial cut.

#include <chrono>
#include <string>

namespace kestrova::sandbox {

struct OrderTicket {
    int number = 0;          // the order number printed large on the ticket
    std::string orderId;
    std::string jobId;
    std::string printerId;
    std::chrono::system_clock::time_point placed;
};

std::string orderReceipt(const OrderTicket& ticket);

}  // namespace kestrova::sandbox
