// The main window: its strip of buttons and status lines, what closing does, the guarded
// exit, and how service reports reach the status lines.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <QWindow>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/report_inbox.h"
#include "shell_test_support.h"
#include "webview/web_view_host.h"

namespace kestrova::test {
namespace {

using Status = PrinterService::Status;
using JobResult = PrinterService::JobResult;

Status status(bool updates, bool configured, bool api, std::string message)
{
    Status s;
    s.jobUpdatesConnected = updates;
    s.printersConfigured = configured;
    s.apiConnected = api;
    s.message = std::move(message);
    return s;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<MainWindow>(service);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        window.reset();
        service.stop();
    }

    // Starts the service with the window's callbacks, wrapped so the test sees every status
    // the service reports, including those the window drops while it closes.
    void startService()
    {
        auto toWindow = statusAdapter(window->reports());
        service.setCallbacks(
            [this, toWindow](const Status& s) {
                {
                    std::lock_guard lock(seenMutex);
                    seenMessages.push_back(s.message);
                }
                toWindow(s);
            },
            jobResultAdapter(window->reports()));
        std::string error;
        ASSERT_TRUE(service.start(QString(dirs.dataDirectory()).toStdU16String(), u"/nonexistent/print-runtime", error))
            << error;
    }

    std::vector<std::string> seen()
    {
        std::lock_guard lock(seenMutex);
        return seenMessages;
    }

    template <typename T = QWidget>
    T* control(const char* id)
    {
        T* found = window->findChild<T*>(id);
        EXPECT_NE(found, nullptr) << id;
        return found;
    }

    QString text(const char* id) { return control<QLabel>(id)->text(); }

    // Posts from another thread, as the service does, and waits for the window to show it.
    void postFromWorker(const std::function<void()>& post)
    {
        std::thread worker(post);
        worker.join();
    }

    UserDirectories dirs;
    PrinterService service{unreachableDeployment(), ServiceIntervals{}};
    std::unique_ptr<MainWindow> window;
    MessageRecorder messages;
    std::mutex seenMutex;
    std::vector<std::string> seenMessages;
};

TEST_F(MainWindowTest, OpensAsTheKestrovaWindowWithItsStrip)
{
    EXPECT_EQ(window->windowTitle(), "Kestrova");
    EXPECT_EQ(window->objectName(), "KestrovaDesktopNative");
    EXPECT_EQ(window->frameGeometry().size(), QSize(1440, 900));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_NE(window->minimumSize(), window->maximumSize());  // resizable

    EXPECT_EQ(control<QPushButton>("IDC_BUTTON_MINIMIZE")->text(), "_");
    EXPECT_EQ(control<QPushButton>("IDC_BUTTON_RELOAD")->text(), "Reload");
    EXPECT_EQ(control<QPushButton>("IDC_BUTTON_EXIT")->text(), "Exit");
    EXPECT_EQ(control<QPushButton>("IDC_BUTTON_PRINTERS")->text(), "Printers");
    EXPECT_EQ(text("IDC_STATUS_API"), "API: Checking...");
    EXPECT_EQ(text("IDC_STATUS_UPDATES"), "Print job updates: Connecting...");
    EXPECT_EQ(text("IDC_STATUS_PRINT"), "Print: Starting...");
}

// The buttons stay right-aligned (right edges 6, 58, 156 and 226 pixels from the client's
// right edge) and the print line keeps 12 pixels on both sides, at every width.
TEST_F(MainWindowTest, TheStripFollowsTheWidth)
{
    for (int width : {0, 1000, 2000, 330}) {  // 0: as opened
        SCOPED_TRACE(width);
        if (width != 0) {
            window->resize(width, 700);
            ASSERT_TRUE(waitFor([&] { return window->width() == width; })) << window->width();
        }
        const int w = window->width();
        struct Expected {
            const char* id;
            QRect geometry;
        };
        const std::vector<Expected> table = {
            {"IDC_BUTTON_MINIMIZE", QRect(w - 50, 5, 44, 30)},
            {"IDC_BUTTON_RELOAD", QRect(w - 148, 5, 90, 30)},
            {"IDC_BUTTON_EXIT", QRect(w - 218, 5, 62, 30)},
            {"IDC_BUTTON_PRINTERS", QRect(w - 316, 5, 90, 30)},
            {"IDC_STATUS_API", QRect(12, 11, 224, 24)},
            {"IDC_STATUS_UPDATES", QRect(240, 11, 245, 24)},
            {"IDC_STATUS_PRINT", QRect(12, 43, w - 24, 22)},
        };
        for (const Expected& e : table) {
            EXPECT_EQ(control(e.id)->geometry(), e.geometry) << e.id;
        }
        // The same, read as distances from the right edge.
        EXPECT_EQ(w - (control("IDC_BUTTON_MINIMIZE")->geometry().right() + 1), 6);
        EXPECT_EQ(w - (control("IDC_BUTTON_RELOAD")->geometry().right() + 1), 58);
        EXPECT_EQ(w - (control("IDC_BUTTON_EXIT")->geometry().right() + 1), 156);
        EXPECT_EQ(w - (control("IDC_BUTTON_PRINTERS")->geometry().right() + 1), 226);
        EXPECT_EQ(w - (control("IDC_STATUS_PRINT")->geometry().right() + 1), 12);
    }
}

TEST_F(MainWindowTest, APrintLineWithNoRoomKeepsOnePixel)
{
    window->resize(20, 300);
    ASSERT_TRUE(waitFor([&] { return window->width() == 20; }));
    EXPECT_EQ(control("IDC_STATUS_PRINT")->geometry(), QRect(12, 43, 1, 22));
}

// The browser fills the client area below the 68-pixel strip, also after resizing.
TEST_F(MainWindowTest, TheWebViewStartsBelowTheStrip)
{
    window->attachWebView(
        std::make_unique<WebViewHost>(window.get(), dirs.dataDirectory() + "/WebView2", QUrl("https://127.0.0.1:1/")));
    ASSERT_TRUE(window->webView()->CreateWebView());
    QWebEngineView* view = window->webView()->view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->geometry(), QRect(0, 68, window->width(), window->height() - 68));
    window->resize(1000, 500);
    ASSERT_TRUE(waitFor([&] { return window->width() == 1000; }));
    EXPECT_EQ(view->geometry(), QRect(0, 68, 1000, 432));
    window->resize(800, 50);  // shorter than the strip: nothing left for the browser
    ASSERT_TRUE(waitFor([&] { return window->height() == 50; }));
    EXPECT_EQ(view->geometry().height(), 0);
}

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

TEST_F(MainWindowTest, TheMinimiseButtonMinimisesAndMaximisingIsUndone)
{
    QTest::mouseClick(control<QPushButton>("IDC_BUTTON_MINIMIZE"), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return window->isMinimized(); }));
    window->showMaximized();
    EXPECT_TRUE(waitFor([&] { return !window->isMaximized(); }));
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

TEST_F(MainWindowTest, StatusLinesFollowTheReportedFlags)
{
    struct Case {
        Status report;
        const char* api;
        const char* updates;
        const char* print;
    };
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
        postFromWorker([&] { statusAdapter(window->reports())(c.report); });
        ASSERT_TRUE(waitFor([&] { return window->reports().queued() == 0; }));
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
        jobReport(JobResult{"J-19", "P7", true, ""});
        statusReport(status(true, true, true, "second"));
        jobReport(JobResult{"J-20", "P7", false, "third"});
    });
    ASSERT_TRUE(waitFor([&] { return window->reports().queued() == 0; }));
    EXPECT_EQ(text("IDC_STATUS_PRINT"), "Print job: J-20 failed: third");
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
    EXPECT_EQ(window->reports().queued(), 3u);
    window->endSession();
    window->close();
    EXPECT_TRUE(window->isShutDown());
    EXPECT_EQ(window->reports().queued(), 0u);
    EXPECT_FALSE(window->reports().postStatus(status(true, true, true, "after")));
    QTest::qWait(50);
    EXPECT_EQ(text("IDC_STATUS_API"), "API: Checking...");
    EXPECT_EQ(text("IDC_STATUS_UPDATES"), "Print job updates: Connecting...");
    EXPECT_EQ(text("IDC_STATUS_PRINT"), "Print: Starting...");
}

// The popup menu: "Open Kestrova", a separator, "Exit (PIN required)"; opening restores.
TEST_F(MainWindowTest, ThePopupMenuOpensTheWindowOrAsksForThePin)
{
    std::unique_ptr<QMenu> menu(window->createPopupMenu());
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Open Kestrova");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Exit (PIN required)");

    window->showMinimized();
    ASSERT_TRUE(waitFor([&] { return window->isMinimized(); }));
    QTimer::singleShot(0, [] {
        QWidget* popup = nullptr;
        if (!waitFor([&] { return (popup = QApplication::activePopupWidget()) != nullptr; })) {
            ADD_FAILURE() << "no popup menu";
            return;
        }
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
    });
    window->showPopupMenu(QPoint(100, 100));
    EXPECT_TRUE(waitFor([&] { return !window->isMinimized() && window->isVisible(); }));

    whenPromptOpens([](CodePromptWindow& prompt) { prompt.close(); }, "Exit Kestrova");
    window->runMenuCommand(MainWindow::kMenuExit);
    EXPECT_FALSE(window->isShutDown());
}

TEST_F(MainWindowTest, BringToFrontRestoresAMinimisedWindow)
{
    window->showMinimized();
    ASSERT_TRUE(waitFor([&] { return window->isMinimized(); }));
    window->bringToFront();
    EXPECT_TRUE(waitFor([&] { return !window->isMinimized(); }));
    EXPECT_TRUE(window->isVisible());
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
