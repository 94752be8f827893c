#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QUrl>

// Addresses of the module's assets, which ship in data/assets next to the module.
class Assets : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static Assets *create(QQmlEngine *engine, QJSEngine *);

    // "assets/images/splash_logo.svg" or "images/splash_logo.svg" → file URL.
    Q_INVOKABLE QUrl url(const QString &path) const;
    // The same asset for an Image's source, read by AssetImageProvider.
    Q_INVOKABLE QUrl image(const QString &path) const;

    // Where the assets of the module that engine runs are.
    static QString folderFor(const QQmlEngine *engine);

private:
    Assets() = default;
    QString m_folder;
};
