// The way service reports travel to the UI thread: copies, in order, and a drain that drops
// what is still under way.

#include <gtest/gtest.h>

#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "app/qt/report_inbox.h"
#include "shell_test_support.h"

namespace kestrova::test {
namespace {

TEST(ReportInboxTest, ReportsArriveOnTheUiThreadInOrder)
{
    std::vector<QString> lines;
    std::vector<bool> onUiThread;
    ReportInbox inbox(nullptr, [&](const QString& line) {
        lines.push_back(line);
        onUiThread.push_back(QThread::currentThread() == inbox.thread());
    });
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) inbox.postJobLine(QString::number(i));
    });
    worker.join();
    ASSERT_TRUE(waitFor([&] { return lines.size() == 100; }));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(lines[i], QString::number(i));
    EXPECT_EQ(std::count(onUiThread.begin(), onUiThread.end(), false), 0);
}

TEST(ReportInboxTest, JobResultLines)
{
    EXPECT_EQ(jobResultLine({"J1", "P1", true, "Print data was sent; physical printing is not confirmed."}),
              "J1 printed");
    EXPECT_EQ(jobResultLine({"J2", "P1", false, "Printer did not answer."}), "J2 failed: Printer did not answer.");
    EXPECT_EQ(jobResultLine({"J\xc3\xa9", "P1", false, "\xff"}), QString::fromUtf8("J\xc3\xa9 failed: \xef\xbf\xbd"));
}

// Posting threads racing the drain: every accepted report is either delivered or dropped
// by the drain, exactly once; nothing is delivered after the drain.
TEST(ReportInboxTest, EachReportIsDeliveredOrDroppedExactlyOnce)
{
    std::atomic<int> delivered{0};
    std::atomic<bool> drained{false};
    std::atomic<int> deliveredAfterDrain{0};
    ReportInbox inbox(nullptr, [&](const QString&) {
        ++delivered;
        if (drained) ++deliveredAfterDrain;
    });
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (inbox.postJobLine(QString::number(i))) {
                    ++accepted;
                } else {
                    ++refused;
                }
            }
        });
    }
    ASSERT_TRUE(waitFor([&] { return delivered > 0; }));
    const std::size_t dropped = inbox.drain();
    drained = true;
    for (auto& worker : workers) worker.join();
    QTest::qWait(50);

    EXPECT_EQ(accepted + refused, 8000);
    EXPECT_EQ(static_cast<std::size_t>(delivered) + dropped, static_cast<std::size_t>(accepted));
    EXPECT_EQ(deliveredAfterDrain, 0);
    EXPECT_EQ(inbox.queued(), 0u);
}

}  // namespace
}  // namespace kestrova::test
