// Unreachable printers: a printer that took nothing of a job in all its attempts is paused,
// so that its next jobs fail at once instead of holding the one worker through connect
// time-outs while every other printer's receipts wait behind them.

#include <algorithm>

#include "service/printer_service.h"

namespace kestrova {

namespace {

bool sameDestination(const PrinterMapping& a, const PrinterMapping& b)
{
    return a.transport == b.transport && a.host == b.host && a.port == b.port && a.sharedName == b.sharedName;
}

}  // namespace

std::chrono::steady_clock::time_point PrinterService::backoffNow() const
{
    return backoffClock ? backoffClock() : std::chrono::steady_clock::now();
}

bool PrinterService::printerPaused(const std::string& printerId, std::string& message)
{
    std::lock_guard lock(mutex);
    const auto found = printerBackoffs.find(printerId);
    if (found == printerBackoffs.end() || backoffNow() >= found->second.until) {
        return false;
    }
    message = found->second.message;
    return true;
}

void PrinterService::markPrinterUnreachable(const PrinterMapping& attempted, const std::string& message)
{
    std::lock_guard lock(mutex);
    const auto current = printers.find(attempted.id);
    if (current == printers.end() || !sameDestination(current->second, attempted)) {
        return;
    }
    PrinterBackoff& backoff = printerBackoffs[attempted.id];
    // A printer that was paused before and failed again once its pause ran out waits twice as long.
    const auto longest = std::max(intervals.printerBackoffMax, intervals.printerBackoff);
    backoff.length = backoff.length.count() == 0 ? intervals.printerBackoff : std::min(backoff.length * 2, longest);
    backoff.until = backoffNow() + backoff.length;
    backoff.message = message;
}

void PrinterService::clearPrinterBackoff(const std::string& printerId)
{
    std::lock_guard lock(mutex);
    clearPrinterBackoffLocked(printerId);
}

void PrinterService::clearPrinterBackoffLocked(const std::string& printerId) { printerBackoffs.erase(printerId); }

void PrinterService::clearPrinterBackoffs()
{
    std::lock_guard lock(mutex);
    printerBackoffs.clear();
}

}  // namespace kestrova
