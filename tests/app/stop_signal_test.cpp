// Stop signals with the real program: SIGTERM, SIGHUP and SIGINT end it like the end of the
// session (service stopped, reports drained, lock and socket given back) with exit code 0,
// not killed where it stands.

#include <gtest/gtest.h>
#include <signal.h>

#include <QFileInfo>
#include <QLocalSocket>

#include "app/qt/single_instance.h"
#include "program_process.h"
#include "shell_test_support.h"

namespace kestrova::test {
namespace {

// True once the program's event loop has answered a line on its instance socket (it hangs up
// after any line that is not a request).
bool eventLoopAnswers(const QString& serverName)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(5000)) return false;
    socket.write("\n");
    socket.flush();
    return socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(20000);
}

TEST(StopSignalTest, EachStopSignalEndsTheProgramInOrderWithZero)
{
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
    for (const auto& c : cases) {
        for (const bool running : {false, true}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(running ? "while the event loop runs" : "as soon as it listens");
            UserDirectories dirs;
            SingleInstance names;
            Program program;
            ASSERT_TRUE(program.start());
            // Listening comes after the signals are routed.
            ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(names.serverName()) || !program.running(); }, 20000));
            ASSERT_TRUE(program.running());
            ASSERT_TRUE(QFileInfo::exists(names.lockFilePath()));
            // A signal that comes before the event loop runs waits for it.
            if (running) {
                ASSERT_TRUE(eventLoopAnswers(names.serverName()));
            }

            ASSERT_EQ(::kill(static_cast<pid_t>(program.process.processId()), c.signal), 0);
            ASSERT_TRUE(program.finished(30000));
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program.exitCode(), 0);
            // Given back only by a program that left its event loop and returned from main.
            EXPECT_FALSE(QFileInfo::exists(names.lockFilePath()));
            EXPECT_FALSE(QFileInfo::exists(names.serverName()));
        }
    }
}

}  // namespace
}  // namespace kestrova::test
