/*
 * Loads a JSON object from a file into memory, or creates the file holding "{}" when there is
 * none. An existing file is only read; the folder is created just on the path that writes a new
 * one.
 */
#include "service/graphql/key_value_box.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <stdexcept>

KeyValueBox KeyValueBox::open(const QString &folder, const QString &name)
{
    KeyValueBox box;
    box.m_filePath = QDir(folder).filePath(name + QStringLiteral(".json"));
    QFile file(box.m_filePath);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(QStringLiteral("cannot open %1: %2").arg(box.m_filePath, file.errorString()).toStdString());
        // A damaged box is only a cache: start it empty.
        box.m_values = QJsonDocument::fromJson(file.readAll()).object();
        return box;
    }
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("cannot create %1").arg(folder).toStdString());
    QSaveFile out(box.m_filePath);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error(QStringLiteral("cannot create %1: %2").arg(box.m_filePath, out.errorString()).toStdString());
    // Restricts the temporary file before content goes in; the call after commit sets the same
    // mode on the final path.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write("{}");
    // QSaveFile remembers a failed write and reports it here, which is why the result of write is
    // not checked.
    if (!out.commit())
        throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(box.m_filePath, out.errorString()).toStdString());
    QFile::setPermissions(box.m_filePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return box;
}
