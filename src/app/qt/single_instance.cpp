#include "app/qt/single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>

namespace kestrova {

namespace {

// The window class name of the main window: the instances of one user find each other by it.
const QString kInstanceName = QStringLiteral("KestrovaDesktopNative");

QString instanceBase()
{
    return SingleInstance::sessionDirectory() + "/" + kInstanceName + "-" + SingleInstance::userName();
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent), lockPath(instanceBase() + ".lock"), socketPath(instanceBase() + ".socket"), lock(lockPath)
{
    // Only a lock whose owner process is gone counts as stale, however old it is.
    lock.setStaleLockTime(0);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
}

SingleInstance::~SingleInstance()
{
    server.close();
    if (owned) {
        lock.unlock();
    }
}

QString SingleInstance::sessionDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()) {
        return QDir::cleanPath(runtime);
    }
    return QDir::cleanPath(QDir::tempPath());
}

QString SingleInstance::userName()
{
    for (const char* variable : {"USER", "LOGNAME"}) {
        const QString name = qEnvironmentVariable(variable);
        if (!name.isEmpty() && !name.contains('/')) {
            return name;
        }
    }
    return QDir::home().dirName();
}

bool SingleInstance::claim()
{
    if (lock.tryLock(0)) {
        owned = true;
        return true;
    }
    return lock.error() != QLockFile::LockFailedError;
}

bool SingleInstance::askFirstToComeToFront(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(kBringToFrontRequest);
    const bool sent = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(timeoutMs);
    }
    return sent;
}

bool SingleInstance::listen()
{
    // A socket file left by an instance that died; the lock says none is running now.
    QLocalServer::removeServer(socketPath);
    return server.listen(socketPath);
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket* socket = server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One short request per connection; anything else is ignored.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > 64) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(64);
            if (line == kBringToFrontRequest) {
                emit bringToFrontRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

}  // namespace kestrova
