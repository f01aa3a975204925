#pragma once
// A printer behind the system spooler for a case of the MQTT suite: a private scheduler whose
// RAW queue prints to a virtual printer.
//
// Linux edition: libcups in this process uses the scheduler, and the case's steps run here.
// Windows edition under Wine: Wine's spooler takes its scheduler from the Unix environment a
// process starts with (and the first process that loads the spooler fixes the printer list
// for those started while it runs). So the case makes the scheduler and the printer, then
// runs itself once more in a child process started with the scheduler named there; the child
// takes the steps and prints, and the first run looks at what reached the printer.

#include <memory>
#include <string>

#include "private_cups.h"
#include "virtual_printer.h"

namespace kestrova::test {

class SpooledPrinter {
public:
    explicit SpooledPrinter(std::string queue) : queueName(std::move(queue)) {}

    // Starts the scheduler and the printer where this run needs them (the Windows child
    // needs neither: the first run has them).
    bool start(std::string& error);
    // Whether the case's steps run in this process.
    bool stepsRunHere() const;
    // Runs the current case again in a process whose spooler uses the scheduler; false, with
    // what it printed in report, when that run did not pass.
    bool runStepsElsewhere(std::string& report);
    // The virtual printer behind the queue; nullptr where this process does not hold it.
    VirtualPrinter* printer() { return device.get(); }
    const std::string& queue() const { return queueName; }

private:
    // Both runs of a case under Wine: the scheduler with its queue to a new virtual printer.
    bool startScheduler(std::string& error)
    {
        device = std::make_unique<VirtualPrinter>();
        if (!device->ok()) return (error = device->error(), false);
        cups = std::make_unique<PrivateCups>();
        return cups->start(error) && cups->addRawQueue(queueName, device->port(), error);
    }

    std::string queueName;
    std::unique_ptr<VirtualPrinter> device;
    std::unique_ptr<PrivateCups> cups;  // after the printer: stopped before it
};

}  // namespace kestrova::test
