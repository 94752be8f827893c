/*
 * Converts the service's two switches between the struct, a client's request and the JSON file.
 * The same two keys serve all three. Requests are checked strictly and throw, while a bad file
 * only gives a warning and the defaults.
 */
#include "tunneld/service_settings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>

#include <stdexcept>
#include <sys/stat.h>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcTunneld)

namespace tunneld {

namespace {
const QString kBlock = QStringLiteral("blockWithoutVpn");
const QString kLocal = QStringLiteral("allowLocalNetwork");

QString settingsPath(const QString &folder)
{
    return folder + QStringLiteral("/settings.json");
}
} // namespace

QJsonObject ServiceSettings::toJson() const
{
    return {{kBlock, blockWithoutVpn}, {kLocal, allowLocalNetwork}};
}

// Works on a copy, so a throw leaves the settings in force untouched, even if the first key was
// valid. An absent key keeps its value: allowLocalNetwork alone leaves blockWithoutVpn as it was.
ServiceSettings ServiceSettings::changedBy(const QJsonObject &args) const
{
    ServiceSettings changed = *this;
    for (auto [key, into] : {std::pair{kBlock, &changed.blockWithoutVpn}, std::pair{kLocal, &changed.allowLocalNetwork}}) {
        if (!args.contains(key))
            continue;
        if (!args.value(key).isBool())
            throw std::invalid_argument((key + QStringLiteral(" must be true or false")).toStdString());
        *into = args.value(key).toBool();
    }
    return changed;
}

ServiceSettings ServiceSettings::load(const QString &folder)
{
    ServiceSettings settings;
    if (folder.isEmpty())
        return settings;
    QFile file(settingsPath(folder));
    if (!file.exists())
        return settings;
    // At most 64 KiB is read; a longer object is cut off, fails to parse and ends in the defaults.
    const QJsonDocument doc = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.read(64 * 1024)) : QJsonDocument();
    const QJsonObject json = doc.object();
    // Both keys must be there as booleans: with one missing, the other is not taken either.
    if (!doc.isObject() || !json.value(kBlock).isBool() || !json.value(kLocal).isBool()) {
        qCWarning(lcTunneld).noquote() << "the settings in" << file.fileName() << "cannot be read; the defaults hold";
        return settings;
    }
    settings.blockWithoutVpn = json.value(kBlock).toBool();
    settings.allowLocalNetwork = json.value(kLocal).toBool();
    return settings;
}

bool ServiceSettings::save(const QString &folder) const
{
    if (folder.isEmpty())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    QSaveFile file(settingsPath(folder));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    ::fchmod(file.handle(), S_IRUSR | S_IWUSR); // root's alone, whatever the umask
    // A failed write is remembered by QSaveFile, and commit then returns false and leaves the old
    // file in place.
    file.write(QJsonDocument(toJson()).toJson());
    return file.commit();
}

} // namespace tunneld
