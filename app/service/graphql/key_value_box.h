#pragma once

#include <QJsonObject>
#include <QString>

// A small persistent key-value box: one JSON file <folder>/<name>.json, private to the
// user. It backs the GraphQL client's normalised cache.
class KeyValueBox {
public:
    // Opens (creating when missing) the box; throws std::runtime_error when it cannot.
    static KeyValueBox open(const QString &folder, const QString &name);

    const QString &filePath() const { return m_filePath; }
    const QJsonObject &values() const { return m_values; }

private:
    QString m_filePath;
    QJsonObject m_values;
};
