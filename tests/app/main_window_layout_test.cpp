// The main window's strip of buttons and status lines, the web view below it, and the
// popup menu.

#include "main_window_fixture.h"

namespace kestrova::test {
namespace {

// Checks the main window's fixed look and its window-level behaviour, each case on a freshly shown
// window from the shared fixture. Controls are found by object name through control() and compared
// against exact texts, flags and pixel rectangles. After every resize the case polls with waitFor
// until the window reports the new size, and only then reads geometry. Cases that reach a PIN
// prompt register their handler with whenPromptOpens before the action that opens it.
TEST_F(MainWindowTest, OpensAsTheKestrovaWindowWithItsStrip)
{
    EXPECT_EQ(window->windowTitle(), "Kestrova");
    EXPECT_EQ(window->objectName(), "KestrovaDesktopNative");
    // frameGeometry includes the window frame, so 1440 by 900 is the outer size, not the client
    // area.
    EXPECT_EQ(window->frameGeometry().size(), QSize(1440, 900));
    const Qt::WindowFlags flags = window->windowFlags();
    // Of the three title-bar hints checked, only minimise is set.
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
    // Width 330 is close to the narrowest case: the Printers button then starts at x = 330 - 316 =
    // 14, just right of the status lines' 12-pixel margin.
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
        // Expectations are rebuilt from the measured width on each pass; for w = 1000, Reload
        // spans x 852 to 941, so 1000 - 942 = 58 is left to its right.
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
            // control() with its default type is enough here, as only QWidget geometry is read.
            EXPECT_EQ(control(e.id)->geometry(), e.geometry) << e.id;
        }
        // The same, read as distances from the right edge.
        EXPECT_EQ(w - (control("IDC_BUTTON_MINIMIZE")->geometry().right() + 1), 6);
        EXPECT_EQ(w - (control("IDC_BUTTON_RELOAD")->geometry().right() + 1), 58);
        EXPECT_EQ(w - (control("IDC_BUTTON_EXIT")->geometry().right() + 1), 156);
        EXPECT_EQ(w - (control("IDC_BUTTON_PRINTERS")->geometry().right() + 1), 226);
        // The print line starts at 12 and is w - 24 wide, so its right() is w - 13 and w - (w -
        // 12) leaves 12.
        EXPECT_EQ(w - (control("IDC_STATUS_PRINT")->geometry().right() + 1), 12);
    }
}

TEST_F(MainWindowTest, APrintLineWithNoRoomKeepsOnePixel)
{
    window->resize(20, 300);
    ASSERT_TRUE(waitFor([&] { return window->width() == 20; }));
    // At width 20 the formula w - 24 would give -4, so the width is held at 1 pixel instead of
    // going to zero or below.
    EXPECT_EQ(control("IDC_STATUS_PRINT")->geometry(), QRect(12, 43, 1, 22));
}

// The browser fills the client area below the 68-pixel strip, also after resizing.
TEST_F(MainWindowTest, TheWebViewStartsBelowTheStrip)
{
    window->attachWebView(
        std::make_unique<WebViewHost>(window.get(), dirs.dataDirectory() + "/WebView2", QUrl("https://127.0.0.1:1/")));
    // The view is read only after creation succeeds, and the following ASSERT stops the case if it
    // still has no widget.
    ASSERT_TRUE(window->webView()->CreateWebView());
    QWebEngineView* view = window->webView()->view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->geometry(), QRect(0, 68, window->width(), window->height() - 68));
    window->resize(1000, 500);
    ASSERT_TRUE(waitFor([&] { return window->width() == 1000; }));
    // 500 - 68 = 432 pixels remain below the strip.
    EXPECT_EQ(view->geometry(), QRect(0, 68, 1000, 432));
    window->resize(800, 50);  // shorter than the strip: nothing left for the browser
    ASSERT_TRUE(waitFor([&] { return window->height() == 50; }));
    // At height 50 the browser height is held at 0 rather than 50 - 68 = -18.
    EXPECT_EQ(view->geometry().height(), 0);
}

TEST_F(MainWindowTest, TheMinimiseButtonMinimisesAndMaximisingIsUndone)
{
    QTest::mouseClick(control<QPushButton>("IDC_BUTTON_MINIMIZE"), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return window->isMinimized(); }));
    // Maximising is requested directly, and the window is expected to leave the maximised state
    // again.
    window->showMaximized();
    EXPECT_TRUE(waitFor([&] { return !window->isMaximized(); }));
}

// The popup menu: "Open Kestrova", a separator, "Exit (PIN required)"; opening restores.
TEST_F(MainWindowTest, ThePopupMenuOpensTheWindowOrAsksForThePin)
{
    // The caller owns the returned menu, so unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(window->createPopupMenu());
    const QList<QAction*> actions = menu->actions();
    // ASSERT stops the case before actions[0..2] could index past the end.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Open Kestrova");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Exit (PIN required)");

    // Minimising first makes the restore done by "Open Kestrova" observable.
    window->showMinimized();
    ASSERT_TRUE(waitFor([&] { return window->isMinimized(); }));
    // The keystrokes run from a zero-delay timer, so they happen only once the event loop spins
    // after the popup is asked for. Down moves to the first action and Return triggers it.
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

    // Closing the prompt without a code refuses the exit, so isShutDown stays false.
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

}  // namespace
}  // namespace kestrova::test
