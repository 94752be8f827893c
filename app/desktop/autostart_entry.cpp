/*
 * Turns starting at login on and off by writing or removing one desktop entry in the user's
 * autostart directory. That file is the only state: isEnabled() reads it afresh on each call, and
 * setEnabled() rewrites it whole from contents() or deletes it. Callers pick the program to start,
 * normally from command().
 */
#include "desktop/autostart_entry.h"

#include "base/log_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

Q_DECLARE_LOGGING_CATEGORY(lcDesktop)

namespace {

// The Exec key's quoting: the argument in double quotes with ", `, $ and \ escaped, and
// every % doubled so that it is not taken for a field code.
QString quotedArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    // The entry's own escape level: a backslash is written twice in a string value.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QString AutostartEntry::command()
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("korvessa-vpn"));
    // Canonical paths resolve symbolic links, so a link on the PATH that leads to this binary
    // counts as the same program. A different installation found there does not.
    if (!onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == QFileInfo(self).canonicalFilePath())
        return QStringLiteral("korvessa-vpn");
    return self;
}

QString AutostartEntry::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/korvessa-vpn.desktop");
}

bool AutostartEntry::isEnabled()
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // An entry the desktop's own settings turned off counts as off.
    const QByteArray text = file.readAll();
    // The leading newline ties each match to the start of a line, so a key that merely ends in
    // "Hidden" does not match.
    return !text.contains("\nHidden=true") && !text.contains("\nX-GNOME-Autostart-enabled=false");
}

QByteArray AutostartEntry::contents(const QString &program)
{
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Korvessa VPN\n"
                                  "Comment=Korvessa VPN in the panel, ready to connect\n"
                                  "Icon=korvessa-vpn\n"
                                  "Exec=%1 --hidden\n"
                                  "Terminal=false\n"
                                  "X-GNOME-Autostart-enabled=true\n")
                       .arg(quotedArgument(program));
    return text.toUtf8();
}

bool AutostartEntry::setEnabled(bool enabled, const QString &program)
{
    const QString file = path();
    if (!enabled) {
        // An entry that is already gone counts as success.
        if (QFile::exists(file) && !QFile::remove(file)) {
            qCWarning(lcDesktop).noquote() << QStringLiteral("start at login - the entry could not be removed: ") + logText::oneLine(file);
            return false;
        }
        return true;
    }
    QSaveFile out(file);
    // The order matters: the directory must exist before QSaveFile can create its temporary file
    // there. The real entry is replaced only by commit(), so a failure in an earlier step leaves
    // the previous one untouched.
    if (!QDir().mkpath(QFileInfo(file).absolutePath()) || !out.open(QIODevice::WriteOnly) || out.write(contents(program)) < 0
        || !out.commit()) {
        qCWarning(lcDesktop).noquote() << QStringLiteral("start at login - the entry could not be written: ") + logText::oneLine(file);
        return false;
    }
    return true;
}
