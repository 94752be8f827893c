/*
 * Builds addresses for assets from the folder that create settles once: url points at the file
 * itself, image at the provider that create registers for the same folder.
 */
#include "ui/assets.h"

#include "engine/engine.h"
#include "ui/asset_image_provider.h"

#include <QCoreApplication>

Assets *Assets::create(QQmlEngine *qml, QJSEngine *)
{
    // The QML engine takes ownership of the singleton and of the image provider, so neither is
    // deleted here.
    auto *assets = new Assets;
    assets->m_folder = folderFor(qml);
    // The addresses image() hands out are served here.
    if (qml && !qml->imageProvider(QStringLiteral("assets")))
        qml->addImageProvider(QStringLiteral("assets"), new AssetImageProvider(assets->m_folder));
    return assets;
}

QString Assets::folderFor(const QQmlEngine *qml)
{
    const auto *engine = engine::Engine::fromQmlEngine(qml);
    return engine ? engine->project().assetFolder : QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets");
}

namespace {
QString underAssets(const QString &path)
{
    // The prefix is seven characters long: "assets/images/a.svg" and "images/a.svg" both give
    // "images/a.svg".
    return path.startsWith(QLatin1String("assets/")) ? path.mid(7) : path;
}
} // namespace

QUrl Assets::url(const QString &path) const
{
    return QUrl::fromLocalFile(m_folder + QLatin1Char('/') + underAssets(path));
}

QUrl Assets::image(const QString &path) const
{
    QUrl address;
    address.setScheme(QStringLiteral("image"));
    address.setHost(QStringLiteral("assets"));
    address.setPath(QLatin1Char('/') + underAssets(path));
    return address;
}
