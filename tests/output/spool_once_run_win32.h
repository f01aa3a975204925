#pragma once
// Shared by the Windows edition's spooler suites: a private scheduler whose RAW queue
// "receipts" prints to a virtual printer, and one run of the spool-once program under Wine in
// a process of its own whose spooler uses a given scheduler (Wine reads CUPS_SERVER when a
// process starts).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process_win32.h"
#include "private_cups.h"
#include "virtual_printer.h"

namespace kestrova::test {

inline constexpr std::chrono::seconds kSpoolOnceDeadline{60};

// The program's two lines: its result and its message.
struct SpoolOnceLines {
    bool complete = false;  // both lines were printed
    std::string result;
    std::string message;
    std::chrono::steady_clock::duration took{};
};

// what names the run in failures ("the transfer", "the test print").
inline SpoolOnceLines spoolOnce(const std::string& cupsServer, const std::vector<std::string>& arguments,
                                const char* what)
{
    const auto started = std::chrono::steady_clock::now();
    const ChildRun run = runUnderWine(KESTROVA_SPOOL_ONCE, {"CUPS_SERVER=" + cupsServer}, arguments, kSpoolOnceDeadline);
    SpoolOnceLines lines;
    lines.took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(run.error.empty()) << run.error;
    EXPECT_TRUE(run.finished) << what << " did not end within " << kSpoolOnceDeadline.count() << " s";
    EXPECT_EQ(run.lines.size(), 2u);
    if (run.lines.size() == 2) {
        lines.complete = true;
        lines.result = run.lines[0];
        lines.message = run.lines[1];
    }
    return lines;
}

class RawQueueUnderWine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(printer.ok()) << printer.error();
        std::string error;
        ASSERT_TRUE(cups.start(error)) << error;
        ASSERT_TRUE(cups.addRawQueue("receipts", printer.port(), error)) << error;
    }

    VirtualPrinter printer;
    PrivateCups cups;
};

}  // namespace kestrova::test
