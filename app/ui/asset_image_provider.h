#pragma once

#include <QQuickImageProvider>

// Serves the module's pictures to Image items as image://assets/<path under data/assets>,
// read by picture::imageFrom: Qt Quick's own loading of a picture file makes it load
// every image-format plug-in there is, a sixth of a start and a megabyte kept for good.
class AssetImageProvider : public QQuickImageProvider {
public:
    explicit AssetImageProvider(QString folder);

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    QString m_folder;
};
