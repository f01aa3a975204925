#include "app/qt/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

namespace kestrova {

QString autostartDirectory()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is invalid and must be ignored.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + "/.config";
    }
    return QDir::cleanPath(base + "/autostart");
}

QString autostartEntryPath() { return autostartDirectory() + "/kestrova.desktop"; }

QString quotedExecArgument(const QString& executablePath)
{
    // Inside a quoted argument '"', '`', '$' and '\' take a backslash; '%' is doubled as a
    // field code would otherwise start. Then the value as a whole is a string, whose own
    // escapes double every backslash and spell out the control characters.
    QString quoted;
    quoted.reserve(executablePath.size() + 2);
    quoted += '"';
    for (QChar c : executablePath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        } else if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += '"';

    QString value;
    value.reserve(quoted.size());
    for (QChar c : quoted) {
        switch (c.unicode()) {
        case '\\':
            value += QStringLiteral("\\\\");
            break;
        case '\n':
            value += QStringLiteral("\\n");
            break;
        case '\r':
            value += QStringLiteral("\\r");
            break;
        case '\t':
            value += QStringLiteral("\\t");
            break;
        default:
            value += c;
        }
    }
    return value;
}

QByteArray autostartEntry(const QString& executablePath)
{
    QString entry;
    entry += "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Name=Kestrova\n";
    entry += "Comment=Kestrova desktop: admin web app and receipt printing\n";
    entry += "Exec=" + quotedExecArgument(executablePath) + "\n";
    entry += "Icon=kestrova\n";
    entry += "Terminal=false\n";
    entry += "X-GNOME-Autostart-enabled=true\n";
    return entry.toUtf8();
}

bool writeAutostartEntry(const QString& executablePath)
{
    const QString directory = autostartDirectory();
    if (!QDir().mkpath(directory)) {
        return false;
    }
    // Written aside and moved over the old entry, so a session never sees half an entry.
    QSaveFile file(autostartEntryPath());
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(autostartEntry(executablePath));
    return file.commit();
}

void RegisterAutostart() { writeAutostartEntry(QCoreApplication::applicationFilePath()); }

}  // namespace kestrova
