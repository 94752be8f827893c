/*
 * Looks up the user's standard folders and creates them on demand, so callers need no set-up step
 * of their own.
 */
#include "storage/path_provider.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

bool PathProvider::ensurePrivateDirectory(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    // Applied on every call, so a folder that already existed is narrowed to its owner too.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString PathProvider::applicationSupportDirectory()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ensurePrivateDirectory(path);
    return path;
}

QString PathProvider::applicationDocumentsDirectory()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(path);
    return path;
}
