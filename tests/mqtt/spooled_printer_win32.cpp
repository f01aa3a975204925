// The Windows edition under Wine: the case runs again in a child process (started by the
// native peer host through the build's Wine launcher) whose Unix environment names the
// scheduler in CUPS_SERVER, and whose "KESTROVA_TEST_SPOOLED_CHILD" tells it that it is the
// child.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "child_process_win32.h"
#include "spooled_printer.h"

namespace kestrova::test {

namespace {

const char* const kChildVariable = "KESTROVA_TEST_SPOOLED_CHILD";

bool isChild()
{
    const char* value = std::getenv(kChildVariable);
    return value != nullptr && std::string(value) == "1";
}

}  // namespace

bool SpooledPrinter::start(std::string& error) { return isChild() || startScheduler(error); }

bool SpooledPrinter::stepsRunHere() const { return isChild(); }

bool SpooledPrinter::runStepsElsewhere(std::string& report)
{
    const ::testing::TestInfo* current = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(current->test_suite_name()) + "." + current->name();
    const ChildRun run =
        runUnderWine(KESTROVA_TEST_PROGRAM, {"CUPS_SERVER=" + cups->server(), std::string(kChildVariable) + "=1"},
                     {"--gtest_filter=" + name}, std::chrono::seconds(180));
    bool passed = false;
    report = run.error;
    for (const std::string& line : run.lines) {
        report += line + "\n";
        if (line.rfind("[       OK ] " + name, 0) == 0) passed = true;
    }
    if (!run.finished) report += "(the child did not end within 180 s)\n";
    return run.error.empty() && run.finished && run.exitCode == 0 && passed;
}

}  // namespace kestrova::test
