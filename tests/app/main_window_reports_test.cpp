// How the service's reports reach the status lines.

#include "main_window_fixture.h"

namespace kestrova::test {
namespace {

// Drives service reports into the three status lines. Each report goes through statusAdapter or
// jobResultAdapter into window->reports(), called from a separate thread as the service would. The
// case then waits for queued() to reach zero before reading the labels, so the window has handled
// every posted report. The last case instead closes the window while reports are still queued and
// checks that they are discarded and that later posts are refused.
TEST_F(MainWindowTest, StatusLinesFollowTheReportedFlags)
{
    struct Case {
        Status report;
        const char* api;
        const char* updates;
        const char* print;
    };
    // apiConnected counts only when printersConfigured is true: row two claims an API connection
    // but still reads "Not configured".
    const std::vector<Case> cases = {
        {status(false, false, false, "Add a printer and its Print API key in Printers."), "API: Not configured",
         "Print job updates: Not connected", "Print: Add a printer and its Print API key in Printers."},
        // Without printers the API line says so whatever apiConnected claims.
        {status(true, false, true, "x"), "API: Not configured", "Print job updates: Connected", "Print: x"},
        {status(false, true, false, ""), "API: Not connected", "Print job updates: Not connected", "Print: "},
        {status(false, true, true, "Connected"), "API: Connected", "Print job updates: Not connected",
         "Print: Connected"},
        {status(true, true, true, "Caf\xc3\xa9 \xe2\x98\x95"), "API: Connected", "Print job updates: Connected",
         "Print: Caf\u00e9 \u2615"},
        // Broken UTF-8 is shown with replacement characters, never dropped.
        {status(true, true, false, "bad \xff byte"), "API: Not connected", "Print job updates: Connected",
         "Print: bad \ufffd byte"},
        {status(false, true, true, "<b>not markup</b>"), "API: Connected", "Print job updates: Not connected",
         "Print: <b>not markup</b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report.message);
        // A new adapter is made for each report, all feeding the same inbox.
        postFromWorker([&] { statusAdapter(window->reports())(c.report); });
        ASSERT_TRUE(waitFor([&] { return window->reports().queued() == 0; }));
        // fromUtf8 makes the non-ASCII expectations compare as Unicode text.
        EXPECT_EQ(text("IDC_STATUS_API"), QString::fromUtf8(c.api));
        EXPECT_EQ(text("IDC_STATUS_UPDATES"), QString::fromUtf8(c.updates));
        EXPECT_EQ(text("IDC_STATUS_PRINT"), QString::fromUtf8(c.print));
    }
}

// Status messages and job results share the print line: the latest wins.
TEST_F(MainWindowTest, JobResultsAndStatusesShareThePrintLine)
{
    auto statusReport = statusAdapter(window->reports());
    auto jobReport = jobResultAdapter(window->reports());
    struct Step {
        std::function<void()> report;
        const char* print;
    };
    // A successful job shows only "printed" and leaves out its message, while a failed one adds
    // its message after "failed:".
    const std::vector<Step> steps = {
        {[&] { statusReport(status(true, true, true, "Connected to print job service")); },
         "Print: Connected to print job service"},
        {[&] { jobReport(JobResult{"J-17", "P7", true, "Print data was sent; physical printing is not confirmed."}); },
         "Print job: J-17 printed"},
        {[&] { jobReport(JobResult{"J-18", "P7", false, "Printer did not answer."}); },
         "Print job: J-18 failed: Printer did not answer."},
        {[&] { statusReport(status(true, true, true, "Connected to print job service")); },
         "Print: Connected to print job service"},
    };
    for (const Step& step : steps) {
        postFromWorker(step.report);
        ASSERT_TRUE(waitFor([&] { return window->reports().queued() == 0; }));
        EXPECT_EQ(text("IDC_STATUS_PRINT"), step.print);
    }
    // Several at once arrive in order: the last one is what stays.
    postFromWorker([&] {
        // All three are posted by one worker before the window handles any of them, so queue order
        // alone decides the final text.
        jobReport(JobResult{"J-19", "P7", true, ""});
        statusReport(status(true, true, true, "second"));
        jobReport(JobResult{"J-20", "P7", false, "third"});
    });
    ASSERT_TRUE(waitFor([&] { return window->reports().queued() == 0; }));
    EXPECT_EQ(text("IDC_STATUS_PRINT"), "Print job: J-20 failed: third");
    // Job results leave the API line as the last status set it.
    EXPECT_EQ(text("IDC_STATUS_API"), "API: Connected");
}

// Reports still queued when the window closes are freed without being shown, and nothing
// posted afterwards reaches it.
TEST_F(MainWindowTest, ReportsQueuedAtShutdownAreDroppedUnread)
{
    postFromWorker([&] {
        statusAdapter(window->reports())(status(true, true, true, "late status"));
        jobResultAdapter(window->reports())(JobResult{"J-1", "P1", true, ""});
        statusAdapter(window->reports())(status(true, true, true, "later status"));
    });
    // postFromWorker joins the thread without running the event loop, so all three reports are
    // still queued here.
    EXPECT_EQ(window->reports().queued(), 3u);
    // Ending the session first makes the following close shut the window down instead of only
    // minimising it.
    window->endSession();
    window->close();
    EXPECT_TRUE(window->isShutDown());
    EXPECT_EQ(window->reports().queued(), 0u);
    // Once the window is shut down, the inbox refuses new posts and postStatus returns false.
    EXPECT_FALSE(window->reports().postStatus(status(true, true, true, "after")));
    // The short wait lets any stray posted event run, and the labels must still show their opening
    // texts.
    QTest::qWait(50);
    EXPECT_EQ(text("IDC_STATUS_API"), "API: Checking...");
    EXPECT_EQ(text("IDC_STATUS_UPDATES"), "Print job updates: Connecting...");
    EXPECT_EQ(text("IDC_STATUS_PRINT"), "Print: Starting...");
}

}  // namespace
}  // namespace kestrova::test
