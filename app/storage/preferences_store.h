#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The per-user preferences: one JSON object in preferences.json, each key stored as
// "korvessa." followed by the key. The file is read once; every change updates memory
// at once and rewrites the whole file atomically with mode 0600.
class PreferencesStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kKeyPrefix = "korvessa.";

    explicit PreferencesStore(QString filePath, QObject *parent = nullptr);

    static PreferencesStore &shared();
    // Replaces the process-wide store (tests point it at a temporary folder).
    static void setShared(std::unique_ptr<PreferencesStore> store);

    const QString &filePath() const { return m_filePath; }

    // The keys stored, without the prefix.
    QStringList keys();
    // The stored value, undefined when the key is absent.
    QJsonValue value(const QString &key);
    std::optional<QString> getString(const QString &key);
    std::optional<qint64> getInt(const QString &key);

    // Completes with whether the file holds the value; it is kept in memory either way. A
    // value the file already holds is not written again.
    QCoro::Task<bool> setString(const QString &key, const QString &value);
    QCoro::Task<bool> setInt(const QString &key, qint64 value);
    QCoro::Task<bool> setBool(const QString &key, bool value);
    QCoro::Task<bool> setStringList(const QString &key, const QStringList &value);
    QCoro::Task<bool> remove(const QString &key);

private:
    void ensureLoaded();
    bool store(const QString &key, const QJsonValue &value);
    bool writeFile();

    QString m_filePath;
    QJsonObject m_values;
    bool m_loaded = false;
    // Whether the file holds what memory does: false after a write that failed. The
    // client is the file's only writer (one instance per user), so a change made to the
    // file behind its back is not looked for.
    bool m_fileCurrent = true;
};
