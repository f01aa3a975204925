// One instance per session, with the real program: a second start only brings the first to
// the front and exits with 0, touching nothing.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLockFile>
#include <QTest>
#include <memory>

#include "app/qt/main_window.h"
#include "app/qt/single_instance.h"
#include "program_process.h"
#include "shell_test_support.h"

namespace kestrova::test {
namespace {

// Path, size, modification time and content hash of every entry below a directory.
QStringList snapshot(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString line = path + " " + QString::number(info.size()) + " " +
                       QString::number(info.lastModified().toMSecsSinceEpoch());
        QFile file(path);
        if (info.isFile() && file.open(QIODevice::ReadOnly)) {
            line += " " + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
        }
        entries << line;
    }
    entries.sort();
    return entries;
}

// The second instance gets data and configuration folders of its own; it shares only what
// makes it the same user in the same session. Anything it wrote would show up there.
QProcessEnvironment secondInstanceEnvironment(const UserDirectories& dirs, const QString& otherRoot)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", otherRoot + "/home");
    environment.insert("XDG_DATA_HOME", otherRoot + "/data");
    environment.insert("XDG_CONFIG_HOME", otherRoot + "/config");
    environment.insert("XDG_RUNTIME_DIR", dirs.runtime());
    environment.insert("USER", UserDirectories::userName());
    return environment;
}

bool makeEmptyFolders(const QString& root)
{
    return QDir().mkpath(root + "/home") && QDir().mkpath(root + "/data") && QDir().mkpath(root + "/config");
}

TEST(SingleInstanceTest, ASecondStartOfTheProgramExitsWithZeroAndTouchesNothing)
{
    UserDirectories dirs;
    Program first;
    ASSERT_TRUE(first.start());
    SingleInstance names;
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(names.serverName()) || !first.running(); }, 20000));
    ASSERT_TRUE(first.running());
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(dirs.autostartFile()); }));
    const QStringList firstConfig = snapshot(dirs.configHome());

    const QString otherRoot = dirs.root() + "/second";
    ASSERT_TRUE(makeEmptyFolders(otherRoot));
    const QStringList before = snapshot(otherRoot);
    {
        Program second(secondInstanceEnvironment(dirs, otherRoot));
        ASSERT_TRUE(second.start());
        // It asks and leaves at once; the bound only proves it did not wait for anything.
        ASSERT_TRUE(second.finished(5000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
    }
    EXPECT_EQ(snapshot(otherRoot), before);
    EXPECT_EQ(snapshot(dirs.configHome()), firstConfig);

    // The same again with exactly the first one's folders: its autostart entry stays as the
    // first one wrote it.
    {
        Program second;
        ASSERT_TRUE(second.start());
        ASSERT_TRUE(second.finished(5000));
        EXPECT_EQ(second.exitCode(), 0);
    }
    EXPECT_EQ(snapshot(dirs.configHome()), firstConfig);
    EXPECT_TRUE(first.running());
}

// The first instance here is this process with a minimised main window; the real program
// started second brings it back to the front.
TEST(SingleInstanceTest, TheFirstInstanceComesToTheFront)
{
    UserDirectories dirs;
    PrinterService service(unreachableDeployment(), ServiceIntervals{});
    MainWindow window(service);
    SingleInstance instance;
    ASSERT_TRUE(instance.claim());
    ASSERT_TRUE(instance.listen());
    QObject::connect(&instance, &SingleInstance::bringToFrontRequested, &window, &MainWindow::bringToFront);
    window.showMinimized();
    ASSERT_TRUE(waitFor([&] { return window.isMinimized(); }));

    Program second;
    ASSERT_TRUE(second.start());
    EXPECT_TRUE(waitFor([&] { return !window.isMinimized(); }, 10000));
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(waitFor([&] { return !second.running(); }, 10000));
    EXPECT_EQ(second.exitCode(), 0);
}

// A first instance that holds the lock but does not listen yet: the second leaves quietly.
TEST(SingleInstanceTest, ASecondStartWhileTheFirstIsNotListeningLeavesQuietly)
{
    UserDirectories dirs;
    SingleInstance instance;
    ASSERT_TRUE(instance.claim());
    Program second;
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.finished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(dirs.autostartFile()));
}

// An instance that died leaves its lock and socket behind; the next one takes over both.
TEST(SingleInstanceTest, LeftoversOfADeadInstanceDoNotBlockTheNextOne)
{
    UserDirectories dirs;
    SingleInstance names;
    {
        // A lock in the name of a process that has already ended.
        QProcess gone;
        gone.start("/bin/true", {});
        ASSERT_TRUE(gone.waitForFinished(10000));
        QFile lock(names.lockFilePath());
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(gone.processId() > 0 ? gone.processId() : 999999) + "\nkestrova\n" +
                   QSysInfo::machineHostName().toUtf8() + "\n");
        QFile socket(names.serverName());
        ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    }
    SingleInstance next;
    EXPECT_TRUE(next.claim());
    EXPECT_TRUE(next.listen());

    // And now it is the one instance: another claim in the same session is refused.
    SingleInstance another;
    EXPECT_FALSE(another.claim());
    EXPECT_TRUE(another.askFirstToComeToFront());
}

// The instance belongs to the user and the session: another runtime directory or another
// user is another instance.
TEST(SingleInstanceTest, TheLockBelongsToTheUserAndTheSession)
{
    UserDirectories dirs;
    SingleInstance mine;
    ASSERT_TRUE(mine.claim());
    EXPECT_TRUE(mine.lockFilePath().startsWith(dirs.runtime() + "/KestrovaDesktopNative"));
    EXPECT_TRUE(mine.serverName().contains(UserDirectories::userName()));

    dirs.set("USER", "someone-else");
    SingleInstance otherUser;
    EXPECT_TRUE(otherUser.claim());

    dirs.set("USER", UserDirectories::userName());
    ASSERT_TRUE(QDir().mkpath(dirs.root() + "/other-session"));
    dirs.set("XDG_RUNTIME_DIR", dirs.root() + "/other-session");
    SingleInstance otherSession;
    EXPECT_TRUE(otherSession.claim());

    dirs.unset("XDG_RUNTIME_DIR");  // no session directory: the temporary folder
    EXPECT_EQ(SingleInstance::sessionDirectory(), QDir::cleanPath(QDir::tempPath()));
}

}  // namespace
}  // namespace kestrova::test
