// Placeholder test-print transports of the Windows edition, replaced by the Winsock and
// spooler ones. Nothing is ever sent; the user is told so.
#include "settings/test_print.h"

namespace kestrova {

namespace {

void unavailable(TestPrintJob& job)
{
    job.succeeded = false;
    job.message = u"Test prints are not available in this build.";
}

}  // namespace

void runTcpTestPrint(TestPrintJob& job) { unavailable(job); }

void runSpoolerTestPrint(TestPrintJob& job) { unavailable(job); }

void setTestPrintTcpDeadline(std::chrono::milliseconds) {}

}  // namespace kestrova
