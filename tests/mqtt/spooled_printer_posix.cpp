// The Linux edition: libcups in this process prints to the private scheduler.

#include "spooled_printer.h"

namespace kestrova::test {

bool SpooledPrinter::start(std::string& error)
{
    if (!startScheduler(error)) return false;
    cups->useForThisProcess();
    return true;
}

bool SpooledPrinter::stepsRunHere() const { return true; }

bool SpooledPrinter::runStepsElsewhere(std::string& report)
{
    report = "the steps run in this process";
    return false;
}

}  // namespace kestrova::test
