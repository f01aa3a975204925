// What closing the main window does: ordinary closes minimise, "Exit" needs the PIN, the end
// of the session lets it go; "Printers" is guarded the same way.

#include "app/qt/session_end.h"
#include "main_window_fixture.h"

namespace kestrova::test {
namespace {

// Window manager close, Alt+F4, a close request from another program, an application-wide
// quit: all of them only minimise, and the service keeps running.
TEST_F(MainWindowTest, EveryOrdinaryCloseMinimisesAndTheServiceKeepsRunning)
{
    startService();
    struct Way {
        const char* name;
        std::function<void()> close;
    };
    const std::vector<Way> ways = {
        {"widget close", [&] { window->close(); }},
        {"window system close", [&] { window->windowHandle()->close(); }},
        {"close event", [&] {
             QCloseEvent event;
             QApplication::sendEvent(window.get(), &event);
         }},
        {"application quit", [&] {
             // quit() needs the application's own loop; a refused quit leaves it running,
             // so the loop is ended afterwards with a code of the test's own.
             QTimer::singleShot(0, [] { QCoreApplication::quit(); });
             QTimer::singleShot(200, [] { QCoreApplication::exit(42); });
             EXPECT_EQ(QCoreApplication::exec(), 42);
         }},
    };
    QSignalSpy finished(window.get(), &MainWindow::finished);
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        window->showNormal();
        ASSERT_TRUE(waitFor([&] { return !window->isMinimized(); }));
        way.close();
        EXPECT_TRUE(waitFor([&] { return window->isMinimized(); }));
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isShutDown());
        EXPECT_TRUE(PrinterServiceTestAccess::running(service));
    }
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(messages.shown().empty());
}

// A wrong PIN, or a prompt closed without one, keeps everything running.
TEST_F(MainWindowTest, ExitWithAWrongPinKeepsRunning)
{
    startService();
    QSignalSpy finished(window.get(), &MainWindow::finished);
    whenPromptOpens(
        [&](CodePromptWindow& prompt) {
            EXPECT_EQ(prompt.parentWidget(), window.get());
            typeCode(prompt, "1234");
            EXPECT_EQ(messages.shown().size(), 1u);
            prompt.close();
        },
        "Exit Kestrova");
    QTest::mouseClick(control<QPushButton>("IDC_BUTTON_EXIT"), Qt::LeftButton);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(window->isShutDown());
    EXPECT_FALSE(window->closeAllowed());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(PrinterServiceTestAccess::running(service));
}

// With the PIN the service is stopped (its last report "Printer service stopped" is made and
// dropped unread), the window closes and asks the application to end with 0. The popup
// menu's exit takes the same road as the button.
TEST_F(MainWindowTest, ExitWithThePinStopsTheServiceAndFinishesWithZero)
{
    for (bool fromMenu : {false, true}) {
        SCOPED_TRACE(fromMenu ? "popup menu" : "Exit button");
        if (fromMenu) {
            TearDown();
            SetUp();
            seenMessages.clear();
        }
        startService();
        QSignalSpy finished(window.get(), &MainWindow::finished);
        whenPromptOpens([](CodePromptWindow& prompt) { typeCode(prompt, "6294"); }, "Exit Kestrova");
        if (fromMenu) {
            window->runMenuCommand(MainWindow::kMenuExit);
        } else {
            QTest::mouseClick(control<QPushButton>("IDC_BUTTON_EXIT"), Qt::LeftButton);
        }
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
        EXPECT_TRUE(window->isShutDown());
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(PrinterServiceTestAccess::running(service));
        const std::vector<std::string> reported = seen();
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.back(), "Printer service stopped");
        QTest::qWait(50);
        EXPECT_NE(text("IDC_STATUS_PRINT"), "Print: Printer service stopped");
        EXPECT_EQ(window->reports().queued(), 0u);
    }
}

// After the session has begun to end, a close goes through without a PIN.
TEST_F(MainWindowTest, AfterASessionEndACloseGoesThroughWithoutAPin)
{
    startService();
    QSignalSpy finished(window.get(), &MainWindow::finished);
    window->endSession();
    window->windowHandle()->close();
    EXPECT_TRUE(waitFor([&] { return finished.count() == 1; }));
    EXPECT_EQ(findOpenPrompt(), nullptr);
    EXPECT_TRUE(messages.shown().empty());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(PrinterServiceTestAccess::running(service));
}

// The session manager's question whether the program may end comes before the logout is
// certain; after a cancelled logout the PIN is still needed for every way out.
TEST_F(MainWindowTest, ALogoutCancelledAfterTheSessionManagersQuestionKeepsThePin)
{
    startService();
    SessionEnd sessionEnd(*qApp, *window);
    QSignalSpy finished(window.get(), &MainWindow::finished);
    sessionEnd.queried();
    // No quit follows: the logout was cancelled.
    for (const bool viaWindowSystem : {false, true}) {
        SCOPED_TRACE(viaWindowSystem ? "window system close" : "widget close");
        window->showNormal();
        ASSERT_TRUE(waitFor([&] { return !window->isMinimized(); }));
        if (viaWindowSystem) {
            window->windowHandle()->close();
        } else {
            window->close();
        }
        EXPECT_TRUE(waitFor([&] { return window->isMinimized(); }));
        EXPECT_FALSE(window->closeAllowed());
    }
    bool prompted = false;
    whenPromptOpens(
        [&](CodePromptWindow& prompt) {
            prompted = true;
            prompt.close();
        },
        "Exit Kestrova");
    window->requestExit();
    EXPECT_TRUE(prompted);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(window->isShutDown());
    EXPECT_TRUE(PrinterServiceTestAccess::running(service));
}

// The logout goes ahead: the quit the session manager sends after its question closes the
// window without a PIN, stops the service and drops its last report unread. A quit that no
// question announced stays refused.
TEST_F(MainWindowTest, TheQuitThatFollowsTheSessionManagersQuestionEndsWithoutAPin)
{
    startService();
    SessionEnd sessionEnd(*qApp, *window);
    QSignalSpy finished(window.get(), &MainWindow::finished);
    const auto sessionManagerQuit = [] {
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(qApp, &quit);
    };

    sessionManagerQuit();
    EXPECT_TRUE(waitFor([&] { return window->isMinimized(); }));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(PrinterServiceTestAccess::running(service));

    sessionEnd.queried();
    sessionManagerQuit();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_TRUE(window->isShutDown());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(findOpenPrompt(), nullptr);
    EXPECT_TRUE(messages.shown().empty());
    EXPECT_FALSE(PrinterServiceTestAccess::running(service));
    const std::vector<std::string> reported = seen();
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), "Printer service stopped");
    EXPECT_EQ(window->reports().queued(), 0u);
}

// While the exit prompt waits, the window keeps showing reports and its buttons work.
TEST_F(MainWindowTest, TheWindowStaysUsableWhileThePinPromptWaits)
{
    whenPromptOpens(
        [&](CodePromptWindow& prompt) {
            postFromWorker([&] { statusAdapter(window->reports())(status(true, true, true, "while prompting")); });
            EXPECT_TRUE(waitFor([&] { return text("IDC_STATUS_PRINT") == "Print: while prompting"; }));
            QTest::mouseClick(control<QPushButton>("IDC_BUTTON_MINIMIZE"), Qt::LeftButton);
            EXPECT_TRUE(waitFor([&] { return window->isMinimized(); }));
            prompt.close();
        },
        "Exit Kestrova");
    window->requestExit();
    EXPECT_FALSE(window->isShutDown());
}

// "Printers" asks for the PIN first; without it no settings window opens.
TEST_F(MainWindowTest, PrintersWithoutThePinOpensNothing)
{
    const int before = QApplication::topLevelWidgets().size();
    whenPromptOpens(
        [&](CodePromptWindow& prompt) {
            EXPECT_EQ(prompt.parentWidget(), window.get());
            typeCode(prompt, "0000");
            prompt.close();
        },
        "Printer Settings");
    QTest::mouseClick(control<QPushButton>("IDC_BUTTON_PRINTERS"), Qt::LeftButton);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown().front().text, "Invalid key or PIN.");
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_LE(QApplication::topLevelWidgets().size(), before);
}

// With the PIN, "Printers" opens the settings window above the main window, which waits
// (disabled) until the settings window is closed.
TEST_F(MainWindowTest, PrintersWithThePinOpensTheSettingsWindow)
{
    bool sawSettings = false;
    whenPromptOpens(
        [&](CodePromptWindow& prompt) {
            QTimer::singleShot(0, [&] {
                QWidget* settings = nullptr;
                sawSettings = waitFor([&] {
                    settings = findTopLevel("KestrovaNativePrinterSettings");
                    return settings != nullptr && settings->isVisible();
                });
                ASSERT_TRUE(sawSettings);
                EXPECT_FALSE(window->isEnabled());
                settings->close();
            });
            typeCode(prompt, "6294");
        },
        "Printer Settings");
    QTest::mouseClick(control<QPushButton>("IDC_BUTTON_PRINTERS"), Qt::LeftButton);
    EXPECT_TRUE(sawSettings);
    EXPECT_TRUE(window->isEnabled());
    EXPECT_FALSE(window->isShutDown());
}

}  // namespace
}  // namespace kestrova::test
