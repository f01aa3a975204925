#pragma once
// The real program as a child process of a test, with the test's environment; a program
// still running when the object goes is ended.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace kestrova::test {

inline const QString kProgram = QStringLiteral(KESTROVA_PROGRAM_PATH);

// The program with this process's environment (the test's user directories included).
class Program {
public:
    explicit Program(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished(10000);
            }
        }
    }
    bool start()
    {
        process.start(kProgram, {});
        return process.waitForStarted(10000);
    }
    // Waits for the end; false when it is still running after the time-out.
    bool finished(int timeoutMs) { return process.waitForFinished(timeoutMs); }
    bool running() const { return process.state() == QProcess::Running; }
    int exitCode() const { return process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }

    QProcess process;
};

}  // namespace kestrova::test
