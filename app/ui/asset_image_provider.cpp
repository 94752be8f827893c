/*
 * Answers a picture request by resolving its id below the asset folder and handing the file's
 * bytes to the decoder, with a logged warning and a null image when a step fails.
 */
#include "ui/asset_image_provider.h"

#include "ui/picture_decoder.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAssets, "korvessa.assets")

AssetImageProvider::AssetImageProvider(QString folder) : QQuickImageProvider(QQuickImageProvider::Image), m_folder(std::move(folder))
{}

QImage AssetImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // Only what lies under the asset folder.
    const QString relative = QDir::cleanPath(id);
    // cleanPath has already folded inner dots, so a way out of the folder shows at the start:
    // "a/../b.png" became "b.png", while "a/../../b.png" became "../b.png" and is refused.
    if (relative.isEmpty() || relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative)) {
        qCWarning(lcAssets).noquote() << "no such asset:" << id;
        return {};
    }
    QFile file(m_folder + QLatin1Char('/') + relative);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcAssets).noquote() << "asset" << relative << "could not be read -" << file.errorString();
        return {};
    }
    const QImage image = picture::imageFrom(file.readAll(), requestedSize);
    if (image.isNull())
        qCWarning(lcAssets).noquote() << "asset" << relative << "is no picture this client reads";
    if (size)
        *size = image.size();
    return image;
}
