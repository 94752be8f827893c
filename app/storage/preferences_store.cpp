/*
 * Holds the preferences in memory as one JSON object and mirrors them to a file. Readers and
 * writers first go through ensureLoaded, which fills the object on first use. The setters funnel
 * into store, which changes memory and then has writeFile replace the file; remove does the same
 * for a deletion. m_fileCurrent ties these together: while it is false, even a change that alters
 * nothing in memory triggers a write, so a failed save is retried by the next call.
 */
#include "storage/preferences_store.h"

#include "storage/path_provider.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcPreferences, "korvessa.preferences")

namespace {
std::unique_ptr<PreferencesStore> &sharedStore()
{
    static std::unique_ptr<PreferencesStore> store;
    return store;
}

QString storedKey(const QString &key)
{
    return QLatin1String(PreferencesStore::kKeyPrefix) + key;
}
} // namespace

PreferencesStore::PreferencesStore(QString filePath, QObject *parent) : QObject(parent), m_filePath(std::move(filePath))
{}

PreferencesStore &PreferencesStore::shared()
{
    auto &store = sharedStore();
    // Created on first use, so a store handed to setShared beforehand keeps the default one from
    // being made.
    if (!store)
        store = std::make_unique<PreferencesStore>(PathProvider::applicationSupportDirectory() + QStringLiteral("/preferences.json"));
    return *store;
}

void PreferencesStore::setShared(std::unique_ptr<PreferencesStore> store)
{
    // The previous store is destroyed here, so references obtained earlier from shared() must no
    // longer be used.
    sharedStore() = std::move(store);
}

void PreferencesStore::ensureLoaded()
{
    if (m_loaded)
        return;
    // Set before the read, so the file is read at most once whatever the outcome; on the early
    // returns below m_values stays empty.
    m_loaded = true;
    QFile file(m_filePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcPreferences).noquote() << "load - error =" << file.errorString();
        return;
    }
    const QByteArray data = file.readAll();
    file.close();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    // Valid JSON with another root, such as an array, counts as damaged too, and so does an empty
    // file.
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        m_values = doc.object();
        return;
    }
    // Keep the damaged file for inspection instead of overwriting it with the next save.
    const QString aside =
        m_filePath + QStringLiteral(".damaged-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmsszzz"));
    const bool moved = QFile::rename(m_filePath, aside);
    qCDebug(lcPreferences).noquote() << "load - error = the file is not a JSON object;"
                                     << (moved ? QStringLiteral("kept aside as %1").arg(QFileInfo(aside).fileName())
                                               : QStringLiteral("it could not be moved aside"));
}

QStringList PreferencesStore::keys()
{
    ensureLoaded();
    QStringList names;
    // "korvessa.country" is listed as "country". Entries without the prefix are skipped here but
    // stay in m_values, so a save writes them back.
    const QString prefix = QLatin1String(kKeyPrefix);
    for (const QString &stored : m_values.keys())
        if (stored.startsWith(prefix))
            names << stored.mid(prefix.size());
    return names;
}

QJsonValue PreferencesStore::value(const QString &key)
{
    ensureLoaded();
    return m_values.value(storedKey(key));
}

std::optional<QString> PreferencesStore::getString(const QString &key)
{
    const QJsonValue v = value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<qint64> PreferencesStore::getInt(const QString &key)
{
    const QJsonValue v = value(key);
    // JSON has a single number type, so whole numbers also answer true here. A fractional one such
    // as 1.5 passes too, and toInteger then gives 0.
    if (!v.isDouble())
        return std::nullopt;
    return v.toInteger();
}

// Nothing is awaited in the setters, and a QCoro task starts at once: the write has ended when the
// call returns, and the reference parameters are not needed after it.
QCoro::Task<bool> PreferencesStore::setString(const QString &key, const QString &value)
{
    co_return store(key, value);
}

QCoro::Task<bool> PreferencesStore::setInt(const QString &key, qint64 value)
{
    co_return store(key, value);
}

QCoro::Task<bool> PreferencesStore::setBool(const QString &key, bool value)
{
    co_return store(key, value);
}

QCoro::Task<bool> PreferencesStore::setStringList(const QString &key, const QStringList &value)
{
    co_return store(key, QJsonArray::fromStringList(value));
}

QCoro::Task<bool> PreferencesStore::remove(const QString &key)
{
    ensureLoaded();
    // Nothing to remove: the file already says so, unless its last write failed.
    if (m_fileCurrent && !m_values.contains(storedKey(key)))
        co_return true;
    m_values.remove(storedKey(key));
    co_return writeFile();
}

// An absent key reads as undefined, which equals no stored value, so a first "" or 0 is still
// written.
bool PreferencesStore::store(const QString &key, const QJsonValue &value)
{
    ensureLoaded();
    const QString stored = storedKey(key);
    // Rewriting the file with what it says already would only cost a flush to disk (a
    // connect stores its country each time).
    if (m_fileCurrent && m_values.value(stored) == value)
        return true;
    m_values.insert(stored, value);
    return writeFile();
}

bool PreferencesStore::writeFile()
{
    // Cleared first, so each early return leaves the file marked as out of date; only a successful
    // commit sets it again.
    m_fileCurrent = false;
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!PathProvider::ensurePrivateDirectory(folder)) {
        qCDebug(lcPreferences).noquote() << "save - error = cannot create" << folder;
        return false;
    }
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qCDebug(lcPreferences).noquote() << "save - error =" << file.errorString();
        return false;
    }
    // The temporary file becomes the preferences file: make it private before any byte lands.
    ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
    file.write(QJsonDocument(m_values).toJson(QJsonDocument::Compact));
    // A failed write above also surfaces here: commit then returns false and the old file stays in
    // place.
    if (!file.commit()) {
        qCDebug(lcPreferences).noquote() << "save - error =" << file.errorString();
        return false;
    }
    m_fileCurrent = true;
    return true;
}
