#pragma once
// One instance per user session: a lock file in the session's runtime directory, and a
// local socket over which a second instance asks the first to come to the front.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

namespace kestrova {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The names come from the environment at construction: $XDG_RUNTIME_DIR (else the
    // temporary directory) and the user's name.
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock. False only when another instance holds it; any other failure lets
    // this process run as the only instance.
    bool claim();
    // Second instance: asks the first to come to the front. False when it could not be
    // reached within the time-out (it may not be listening yet); nothing else is touched.
    bool askFirstToComeToFront(int timeoutMs = 1000);
    // First instance: starts listening; bringToFrontRequested() follows each request.
    bool listen();

    QString lockFilePath() const { return lockPath; }
    QString serverName() const { return socketPath; }

    // The per-session directory and the user part of the names.
    static QString sessionDirectory();
    static QString userName();

signals:
    void bringToFrontRequested();

private:
    void acceptConnection();

    QString lockPath;
    QString socketPath;
    QLockFile lock;
    QLocalServer server;
    bool owned = false;
};

// What a second instance sends.
inline constexpr char kBringToFrontRequest[] = "bring-to-front\n";

}  // namespace kestrova
