// The whole start-up and shutdown in this process: the window appears also when the service
// cannot start, the PIN-guarded exit ends the event loop with 0, and so does a stop signal
// that comes while start-up waits in a message box.

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/qt/autostart.h"
#include "app/qt/main_window.h"
#include "app/qt/shell_globals.h"
#include "app/qt/startup.h"
#include "shell_test_support.h"

namespace kestrova::test {
namespace {

MainWindow* findMainWindow()
{
    return qobject_cast<MainWindow*>(findTopLevel("KestrovaDesktopNative"));
}

QString printLine(MainWindow& window) { return window.findChild<QLabel*>("IDC_STATUS_PRINT")->text(); }

// Runs the program in this process. inside runs in its event loop once the main window is
// shown; the program must be ended by it. A deadline ends a program that hangs.
int runProgram(const std::function<void(MainWindow&)>& inside)
{
    QTimer::singleShot(0, [inside] {
        MainWindow* window = nullptr;
        if (!waitFor([&] { return (window = findMainWindow()) != nullptr && window->isVisible(); }, 10000)) {
            ADD_FAILURE() << "the main window did not show";
            QCoreApplication::exit(-1);
            return;
        }
        inside(*window);
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] {
        ADD_FAILURE() << "the program did not end";
        if (MainWindow* window = findMainWindow()) {
            window->endSession();
            window->close();
        }
        QCoreApplication::exit(-1);
    });
    deadline.start(60000);
    return runShell(*qApp);
}

void exitWithPin(MainWindow& window)
{
    whenPromptOpens([](CodePromptWindow& prompt) { typeCode(prompt, "6294"); }, "Exit Kestrova");
    QTest::mouseClick(window.findChild<QPushButton*>("IDC_BUTTON_EXIT"), Qt::LeftButton);
}

// A state file that cannot be decrypted stops the service from starting: the window still
// shows, with the service's error after "Print: ", and the file stays as it was.
TEST(StartupTest, AFailedServiceStartStillShowsTheWindowWithItsError)
{
    UserDirectories dirs;
    MessageRecorder messages;
    ASSERT_TRUE(QDir().mkpath(dirs.dataDirectory()));
    const QByteArray garbage = "this is not a protected state file \x01\x02\x03";
    {
        QFile state(dirs.dataDirectory() + "/printer-service.dat");
        ASSERT_TRUE(state.open(QIODevice::WriteOnly));
        state.write(garbage);
    }

    bool sawError = false;
    const int exitCode = runProgram([&](MainWindow& window) {
        EXPECT_EQ(mainWindow(), &window);
        sawError = waitFor([&] {
            return printLine(window) == "Print: Printer settings could not be decrypted on this Windows account.";
        });
        EXPECT_TRUE(sawError) << printLine(window).toStdString();
        EXPECT_TRUE(window.isVisible());
        exitWithPin(window);
    });

    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(sawError);
    EXPECT_EQ(mainWindow(), nullptr);
    QFile state(dirs.dataDirectory() + "/printer-service.dat");
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    EXPECT_EQ(state.readAll(), garbage);
}

// A normal start registers the autostart entry for this executable, and the end of the
// session lets the window close without a PIN; the program ends with 0.
TEST(StartupTest, ANormalStartRegistersAutostartAndASessionEndClosesWithoutAPin)
{
    UserDirectories dirs;
    MessageRecorder messages;
    const int exitCode = runProgram([&](MainWindow& window) {
        QFile entry(dirs.autostartFile());
        EXPECT_TRUE(entry.open(QIODevice::ReadOnly));
        EXPECT_EQ(entry.readAll(), autostartEntry(QCoreApplication::applicationFilePath()));
        EXPECT_TRUE(QFile::exists(dirs.dataDirectory()));
        const QList<QSize> iconSizes = window.windowIcon().availableSizes();
        for (int size : {16, 32, 48, 64, 128, 256}) EXPECT_TRUE(iconSizes.contains(QSize(size, size))) << size;
        // The service runs: its worker reports soon (its outside world is not reachable here).
        EXPECT_TRUE(waitFor([&] { return printLine(window) != "Print: Starting..."; }, 20000));

        window.close();  // an ordinary close only minimises
        EXPECT_TRUE(waitFor([&] { return window.isMinimized(); }));
        EXPECT_FALSE(window.isShutDown());

        window.endSession();
        window.close();
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(messages.shown().empty());
}

// Saved printers that cannot be read stop start-up in a message box, which runs an event loop
// of its own. A stop signal taken there ends the program once the box is answered: nothing
// more starts (no web view, no event loop left waiting) and the exit code is 0.
TEST(StartupTest, AStopSignalWhileAStartUpMessageBoxWaitsEndsTheProgram)
{
    UserDirectories dirs;
    ASSERT_TRUE(QDir().mkpath(dirs.dataDirectory()));
    {
        QFile printers(dirs.dataDirectory() + "/printers.dat");
        ASSERT_TRUE(printers.open(QIODevice::WriteOnly));
        printers.write("not a protected printer settings file");
    }
    MessageRecorder messages;
    bool endedInTheBox = false;
    messages.onShown([&](const ShownMessage&) {
        ASSERT_EQ(::raise(SIGTERM), 0);
        endedInTheBox = waitFor(
            [] {
                const auto* window = qobject_cast<MainWindow*>(mainWindow());
                return window != nullptr && window->isShutDown();
            },
            20000);
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] {
        ADD_FAILURE() << "the program did not end";
        QCoreApplication::exit(-1);
    });
    deadline.start(60000);

    EXPECT_EQ(runShell(*qApp), 0);
    EXPECT_EQ(messages.shown().size(), 1u);
    EXPECT_TRUE(endedInTheBox);
    EXPECT_FALSE(QFileInfo::exists(dirs.dataDirectory() + "/WebView2"));
}

}  // namespace
}  // namespace kestrova::test
