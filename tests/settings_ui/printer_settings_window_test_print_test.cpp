// The test print from the settings window: the form checks, the busy state that keeps the
// window open, and the result box, against real printers on loopback.
#include <gtest/gtest.h>

#include <QTest>

#include "private_cups.h"
#include "settings/qt/printer_settings_controls.h"
#include "settings/test_print.h"
#include "settings_test_support.h"
#include "settings_window_driver.h"
#include "silent_listener.h"
#include "virtual_printer.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using kestrova::test::PrivateCups;
using kestrova::test::VirtualPrinter;
namespace ids = printer_settings_controls;

// The receipt is copied into a std::string so it can be compared with allBytes() and its size
// given to waitForBytes.
const std::string kReceipt(kTestReceipt);

class WindowTestPrintTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // No worker may outlive its test.
        EXPECT_TRUE(QTest::qWaitFor([] { return runningTestPrints() == 0; }, 20000));
    }

    // The button text returning to "Send Test Print" marks the end of a test print. The wait
    // processes events for up to 20 s so the result can be delivered.
    bool idle(SettingsWindow& w)
    {
        return QTest::qWaitFor([&] { return w.button(ids::kTestButton)->text() == QStringLiteral("Send Test Print"); },
                               20000);
    }

    ThrowawayUser user;
    SettingsWindowSession session;
};

TEST_F(WindowTestPrintTest, ReceiptReachesTheTcpPrinterAndSuccessIsShown)
{
    VirtualPrinter printer;
    ASSERT_TRUE(printer.ok()) << printer.error();
    ASSERT_TRUE(session.run([&](SettingsWindow& w) {
        // The name and key are empty and copies is "not read", because a test print checks only
        // the destination and port. The padded host also checks trimming.
        w.fillForm(QString(), QString(), QStringLiteral(" 127.0.0.1 "), 0, QString::number(printer.port()),
                   QStringLiteral("not read"));
        w.click(ids::kTestButton);
        // The result comes back through the event loop, so the window is busy until then.
        EXPECT_EQ(w.button(ids::kTestButton)->text(), QStringLiteral("Sending..."));
        // The test button stays enabled while a print is running, but Close is disabled and
        // close() is refused.
        EXPECT_TRUE(w.button(ids::kTestButton)->isEnabled());
        EXPECT_FALSE(w.button(ids::kCloseButton)->isEnabled());
        EXPECT_FALSE(w.widget()->close());
        EXPECT_TRUE(w.widget()->isVisible());

        ASSERT_TRUE(idle(w));
        EXPECT_TRUE(w.button(ids::kCloseButton)->isEnabled());
        ASSERT_EQ(session.boxes.size(), 1u);
        EXPECT_EQ(session.boxes[0].text, QStringLiteral("The ASCII test receipt was sent to the printer."));
        EXPECT_EQ(session.boxes[0].icon, MessageIcon::Information);
        EXPECT_EQ(session.boxes[0].caption, QStringLiteral("Printer Settings"));
        EXPECT_EQ(session.boxes[0].owner, w.widget());
        EXPECT_EQ(session.testPrinted, 1);  // the service may try the printers' jobs again at once
    }));
    // Waits for the printer to see its one connection end before its bytes are compared.
    ASSERT_TRUE(printer.waitForEnded(1, std::chrono::seconds(5)));
    EXPECT_EQ(printer.allBytes(), kReceipt);
    EXPECT_FALSE(std::filesystem::exists(user.settingsPath()));  // a test print saves nothing
}

TEST_F(WindowTestPrintTest, SilentHostKeepsTheWindowOpenUntilTheTimeoutIsShown)
{
    // A loopback listener that is expected to give no answer, so the test print ends only when its
    // connection times out.
    SilentListener silent;
    ASSERT_TRUE(silent.ready());
    ASSERT_TRUE(session.run([&](SettingsWindow& w) {
        w.fillForm(QStringLiteral("Bar"), QStringLiteral("k|P1"), QStringLiteral("127.0.0.1"), 0,
                   QString::number(silent.port()));
        w.click(ids::kTestButton);
        // Exactly one worker is running.
        EXPECT_EQ(runningTestPrints(), 1);
        // A second click while busy starts nothing; Close and the title bar do nothing.
        w.click(ids::kTestButton);
        EXPECT_EQ(runningTestPrints(), 1);
        w.click(ids::kCloseButton);
        EXPECT_FALSE(w.widget()->close());
        // A short wait lets any close request be processed before visibility is checked.
        QTest::qWait(50);
        EXPECT_TRUE(w.widget()->isVisible());
        EXPECT_EQ(w.button(ids::kTestButton)->text(), QStringLiteral("Sending..."));

        ASSERT_TRUE(idle(w));
        ASSERT_EQ(session.boxes.size(), 1u);
        EXPECT_EQ(session.boxes[0].text,
                  QStringLiteral("TCP test print failed: Connection timed out (Winsock 10060). Check the printer host, "
                                 "port, and network connection."));
        EXPECT_EQ(session.boxes[0].icon, MessageIcon::Error);
        EXPECT_EQ(session.testPrinted, 0);  // a printer that did not answer stays paused
    }));
}

TEST_F(WindowTestPrintTest, FormChecksComeFirstAndStartNothing)
{
    struct Case {
        const char* label;
        int connection;
        QString destination;
        QString port;
        QString warning;
        const char* focus;
    };
    const QString kHostWarning =
        QStringLiteral("Enter a valid printer IP address or host name (without a port or path).");
    const QString kPortWarning = QStringLiteral("Printer port must be between 1 and 65535.");
    // Name and key are empty in every case, so only the destination and port decide the result. In
    // the shared cases the port "x" is ignored, and a name of 1025 characters is refused.
    const Case cases[] = {
        {"empty destination", 0, QStringLiteral(" \t "), QStringLiteral("9100"),
         QStringLiteral("Enter the printer destination before sending a test print."), ids::kDestinationEdit},
        {"host with a space", 0, QStringLiteral("my printer"), QStringLiteral("9100"), kHostWarning,
         ids::kDestinationEdit},
        {"host with a path", 0, QStringLiteral("host/path"), QStringLiteral("9100"), kHostWarning,
         ids::kDestinationEdit},
        {"port 0", 0, QStringLiteral("127.0.0.1"), QStringLiteral("0"), kPortWarning, ids::kPortEdit},
        {"port 65536", 0, QStringLiteral("127.0.0.1"), QStringLiteral("65536"), kPortWarning, ids::kPortEdit},
        {"shared name of 1025", 1, QString(1025, QLatin1Char('q')), QStringLiteral("x"),
         QStringLiteral("Enter a valid installed printer name or Windows share path."), ids::kDestinationEdit},
        {"shared name with a line feed inside", 1, QStringLiteral("a\nb"), QStringLiteral("x"),
         QStringLiteral("Enter a valid installed printer name or Windows share path."), ids::kDestinationEdit},
    };
    ASSERT_TRUE(session.run([&](SettingsWindow& w) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            session.boxes.clear();
            w.fillForm(QString(), QString(), c.destination, c.connection, c.port);
            w.click(ids::kTestButton);
            ASSERT_EQ(session.boxes.size(), 1u);
            EXPECT_EQ(session.boxes[0].text, c.warning);
            EXPECT_EQ(session.boxes[0].icon, MessageIcon::Warning);
            EXPECT_EQ(w.focused(), w.control<QWidget>(c.focus));
            // No worker started, and the button keeps its idle text.
            EXPECT_EQ(runningTestPrints(), 0);
            EXPECT_EQ(w.button(ids::kTestButton)->text(), QStringLiteral("Send Test Print"));
        }
    }));
}

TEST_F(WindowTestPrintTest, ResultForAWindowThatWentAwayIsDropped)
{
    SilentListener silent;
    ASSERT_TRUE(silent.ready());
    ASSERT_TRUE(session.run([&](SettingsWindow& w) {
        w.fillForm(QString(), QString(), QStringLiteral("127.0.0.1"), 0, QString::number(silent.port()));
        w.click(ids::kTestButton);
        ASSERT_EQ(runningTestPrints(), 1);
        // The window is deleted while its worker is still running. The guard in run sees this and
        // skips closing.
        delete w.widget();
    }));
    // Waits after run returns for the worker to finish.
    EXPECT_TRUE(QTest::qWaitFor([] { return runningTestPrints() == 0; }, 20000));
    QTest::qWait(50);  // let a stray result arrive, if one were posted
    EXPECT_TRUE(session.boxes.empty());
}

TEST_F(WindowTestPrintTest, SharedPrinterGetsTheReceiptThroughTheSpooler)
{
    VirtualPrinter printer;
    ASSERT_TRUE(printer.ok()) << printer.error();
    PrivateCups cups;
    std::string error;
    ASSERT_TRUE(cups.start(error)) << error;
    // A raw queue named "receipts" forwards jobs to the virtual printer's port. useForThisProcess
    // points this process's printing at the private server.
    ASSERT_TRUE(cups.addRawQueue("receipts", printer.port(), error)) << error;
    cups.useForThisProcess();
    ASSERT_TRUE(session.run([&](SettingsWindow& w) {
        w.fillForm(QString(), QString(), QStringLiteral("receipts"), 1, QStringLiteral("not read"));
        w.click(ids::kTestButton);
        ASSERT_TRUE(idle(w));
        ASSERT_EQ(session.boxes.size(), 1u);
        EXPECT_EQ(session.boxes[0].text, QStringLiteral("The ASCII test receipt was sent to the printer."));
    }));
    // The spooler forwards the job after the success box appears, so the test waits up to 20 s for
    // the bytes and prints the server's error log on failure.
    ASSERT_TRUE(printer.waitForBytes(kReceipt.size(), std::chrono::seconds(20))) << cups.errorLog();
    EXPECT_EQ(printer.allBytes(), kReceipt);
}

}  // namespace
}  // namespace kestrova
